// The built program, run as a user runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/run_program.hpp"
#include "visagen/visagen.hpp"

namespace visagen::testing {
namespace {

namespace fs = std::filesystem;

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("visagen-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_ / "readonly", fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  static std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
};

TEST_F(Program, WritesTheDocumentOfAbc) {
  const ProgramRun run = RunProgram({"-value", "abc", "-size", "64"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, Generate("abc", 64)->ToSVG().value());
  EXPECT_EQ(run.err, "");
}

TEST_F(Program, WritesFilesWithMode0644AndConfirms) {
  const std::string file = path("alice.png");
  const mode_t previous = ::umask(022);
  const ProgramRun run = RunProgram({"-value", "alice", "-format", "png", "-output", file});
  ::umask(previous);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Identicon saved to " + file + "\n");
  const std::vector<std::uint8_t> png = Generate("alice", 200)->ToPNG().value();
  EXPECT_EQ(slurp(file), std::string(png.begin(), png.end()));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644U);
}

TEST_F(Program, TruncatesAnExistingFile) {
  const std::string file = path("old.svg");
  std::ofstream(file) << std::string(100000, 'x');
  ASSERT_EQ(RunProgram({"-value", "x", "-output", file}).status, 0);
  EXPECT_EQ(slurp(file), Generate("x", 200)->ToSVG().value());
}

TEST_F(Program, NamesTheFailingOperationAndPath) {
  fs::create_directories(dir_ / "readonly");
  fs::permissions(dir_ / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
  std::ofstream(path("plain")) << "x";
  struct Case {
    std::string target;
    std::string message;
  };
  std::vector<Case> cases = {
      {path("missing/x.svg"), "open " + path("missing/x.svg") + ": No such file or directory"},
      {dir_.string(), "open " + dir_.string() + ": Is a directory"},
      {path("plain/x.svg"), "open " + path("plain/x.svg") + ": Not a directory"},
      {"/dev/full", "write /dev/full: No space left on device"},
  };
  if (::geteuid() != 0) {  // root writes into read-only directories
    cases.push_back({path("readonly/x.svg"), "open " + path("readonly/x.svg") + ": Permission denied"});
  }
  for (const Case& c : cases) {
    const ProgramRun run = RunProgram({"-value", "x", "-output", c.target});
    EXPECT_EQ(run.status, 1) << c.target;
    EXPECT_EQ(run.err, "Error writing file: " + c.message + "\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(Program, ReportsAStandardOutputThatCannotBeWritten) {
  for (const StdoutTo target : {StdoutTo::devFull, StdoutTo::closed}) {
    for (const char* format : {"svg", "png"}) {
      const ProgramRun run = RunProgram({"-value", "x", "-format", format}, target);
      EXPECT_EQ(run.status, 1) << format;
      EXPECT_EQ(run.err.rfind("Error writing output: ", 0), 0U) << run.err;
    }
  }
  // With standard output closed, the output file still cannot take its place.
  const std::string file = path("f.svg");
  const ProgramRun run = RunProgram({"-value", "x", "-output", file}, StdoutTo::closed);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(slurp(file), Generate("x", 200)->ToSVG().value());
}

TEST_F(Program, PrintsUsageWithTheProgramPath) {
  const ProgramRun run = RunProgram({"-h"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "Usage of " + ProgramPath() + ":");
  EXPECT_EQ(run.out, "");
}

TEST_F(Program, HandlesEverySizeClass) {
  const std::pair<const char*, int> cases[] = {{"1", 0},
                                               {"2", 0},
                                               {"3", 0},
                                               {"9007199254740992", 0},
                                               {"9007199254740993", 1},
                                               {"9223372036854775807", 1},
                                               {"-9223372036854775808", 1},
                                               {"0", 1}};
  for (const auto& [size, status] : cases) {
    const ProgramRun run = RunProgram({"-value", "x", "-size", size});
    EXPECT_EQ(run.status, status) << size;
    EXPECT_EQ(run.out.empty(), status != 0) << size;
  }
}

}  // namespace
}  // namespace visagen::testing
