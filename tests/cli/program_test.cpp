// The built program, run as a user runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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

  static std::string svgOf(const std::string& value, std::int64_t size) {
    return Generate(value, size)->ToSVG().value();
  }
  static std::string pngOf(const std::string& value, std::int64_t size) {
    const std::vector<std::uint8_t> png = Generate(value, size)->ToPNG().value();
    return {png.begin(), png.end()};
  }
  static std::string pictureOf(const std::string& format, const std::string& value, std::int64_t size) {
    return format == "png" ? pngOf(value, size) : svgOf(value, size);
  }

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
  std::ofstream(path("plain")) << "x";
  struct Case {
    std::string target;
    std::string message;
  };
  const Case cases[] = {
      {path("missing/x.svg"), "open " + path("missing/x.svg") + ": No such file or directory"},
      {dir_.string(), "open " + dir_.string() + ": Is a directory"},
      {path("plain/x.svg"), "open " + path("plain/x.svg") + ": Not a directory"},
      {"/dev/full", "write /dev/full: No space left on device"},
  };
  for (const char* format : {"svg", "png"}) {
    for (const Case& c : cases) {
      const ProgramRun run = RunProgram({"-value", "x", "-format", format, "-output", c.target});
      EXPECT_EQ(run.status, 1) << format << " " << c.target;
      EXPECT_EQ(run.err, "Error writing file: " + c.message + "\n");
      EXPECT_EQ(run.out, "");
    }
  }
}

// Root would write into the directory regardless, so as root the program
// runs without the capabilities that override file permissions.
TEST_F(Program, ReportsAReadOnlyDirectory) {
  fs::create_directories(dir_ / "readonly");
  fs::permissions(dir_ / "readonly", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const std::string target = path("readonly/x.png");
  RunOptions options;
  options.withoutPermissionOverride = true;
  for (const char* format : {"svg", "png"}) {
    const ProgramRun run = RunProgram({"-value", "x", "-format", format, "-output", target}, options);
    if (run.status == kSetupFailed) {
      GTEST_SKIP() << "cannot give up the permission-override capabilities here";
    }
    EXPECT_EQ(run.status, 1) << format;
    EXPECT_EQ(run.err, "Error writing file: open " + target + ": Permission denied\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST_F(Program, ReportsAStandardOutputThatCannotBeWritten) {
  const std::pair<StdoutTo, const char*> targets[] = {
      {StdoutTo::devFull, "No space left on device"},
      {StdoutTo::closed, "Bad file descriptor"},  // re-opened read-only on /dev/null
      {StdoutTo::brokenPipe, "Broken pipe"},      // SIGPIPE is ignored, so the write fails
  };
  for (const auto& [target, reason] : targets) {
    for (const char* format : {"svg", "png"}) {
      const ProgramRun run = RunProgram({"-value", "x", "-format", format}, target);
      EXPECT_EQ(run.status, 1) << format << " " << reason;
      EXPECT_EQ(run.err, std::string("Error writing output: ") + reason + "\n");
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

TEST_F(Program, GivesEachSizeClassItsPictureOrItsMessageInBothFormats) {
  const std::string tooLarge = "Error generating identicon: size must be at most 9007199254740992, got ";
  const std::string notPositive = "Error generating identicon: size must be positive, got ";
  const std::string noPNG = "Error generating PNG: PNG size must be at most 16384, got ";
  struct Case {
    std::int64_t size;
    std::string svgError;  // empty: the picture
    std::string pngError;
  };
  const Case cases[] = {
      {1, "", ""},
      {2, "", ""},
      {3, "", ""},
      {kMaxPNGSize + 1, "", noPNG + "16385\n"},
      {kMaxSize, "", noPNG + "9007199254740992\n"},
      {kMaxSize + 1, tooLarge + "9007199254740993\n", tooLarge + "9007199254740993\n"},
      {INT64_MAX, tooLarge + "9223372036854775807\n", tooLarge + "9223372036854775807\n"},
      {0, notPositive + "0.000000\n", notPositive + "0.000000\n"},
      {-1, notPositive + "-1.000000\n", notPositive + "-1.000000\n"},
      {INT64_MIN, notPositive + "-9223372036854775808.000000\n", notPositive + "-9223372036854775808.000000\n"},
  };
  for (const Case& c : cases) {
    for (const std::string format : {"svg", "png"}) {
      const std::string& error = format == "svg" ? c.svgError : c.pngError;
      const ProgramRun run = RunProgram({"-value", "x", "-format", format, "-size", std::to_string(c.size)});
      EXPECT_EQ(run.status, error.empty() ? 0 : 1) << format << " " << c.size;
      EXPECT_EQ(run.err, error) << format << " " << c.size;
      EXPECT_EQ(run.out, error.empty() ? pictureOf(format, "x", c.size) : "") << format << " " << c.size;
    }
  }
}

TEST_F(Program, TakesValuesThatAreNotUTF8) {
  const std::string values[] = {
      "\xff\xfe",          // bytes that never occur in UTF-8
      "\xc3\x28",          // a lead byte without its continuation
      "\xed\xa0\x80",      // an encoded surrogate
      "\xc0\xaf",          // an overlong slash
      "\xe2\x82",          // a sequence cut short at the end
      "caf\xe9 \x80\x81",  // Latin-1 text and stray continuation bytes
  };
  for (const std::string& value : values) {
    for (const std::string format : {"svg", "png"}) {
      const ProgramRun run = RunProgram({"-value", value, "-format", format, "-size", "48"});
      EXPECT_EQ(run.status, 0) << format;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out, pictureOf(format, value, 48)) << format;
    }
  }
  // Messages quote such bytes instead of passing them on.
  const ProgramRun size = RunProgram({"-value", "x", "-size", std::string(1, '\xff') + "1"});
  EXPECT_EQ(size.status, 2);
  EXPECT_EQ(size.err.substr(0, size.err.find('\n')), R"(invalid value "\xff1" for flag -size: parse error)");
  // And a file name need not be UTF-8 either.
  const std::string file = path("\xff\xfe.svg");
  const ProgramRun named = RunProgram({"-value", "x", "-output", file});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.out, "Identicon saved to " + file + "\n");
  EXPECT_EQ(slurp(file), svgOf("x", 200));
}

// Linux passes one argument of at most 128 KiB, its terminating NUL
// included: this is the longest value a user can give.
TEST_F(Program, TakesTheLongestValueAnArgumentCanHold) {
  std::string value(128 * 1024 - 1, '\0');
  for (std::size_t i = 0; i < value.size(); ++i) {
    value[i] = static_cast<char>(1 + i % 255);  // every byte but NUL, UTF-8 or not
  }
  for (const std::string format : {"svg", "png"}) {
    const ProgramRun run = RunProgram({"-value", value, "-format", format, "-size", "64"});
    ASSERT_EQ(run.status, 0) << format << ": " << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, pictureOf(format, value, 64)) << format;
  }
}

// Not in sanitized builds: a gigabyte raster is too slow under the
// sanitizers, and their shadow memory does not fit a limited address space.
#if !VISAGEN_SANITIZED
// Width and height from the IHDR chunk, which follows the 8-byte signature
// and the chunk's length and type.
std::pair<std::uint32_t, std::uint32_t> pngSide(const std::string& file) {
  const auto word = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      value = (value << 8U) | static_cast<std::uint8_t>(file.at(at + i));
    }
    return value;
  };
  return {word(16), word(20)};
}

constexpr long kRasterKiB = kMaxPNGSize * kMaxPNGSize * 4 / 1024;  // 1 GiB

// The raster comes zeroed from the system and costs only the pages that are
// painted, so even the largest PNG stays within its raster, with room for
// the encoder.
TEST_F(Program, MakesThePNGAtTheLimitWithinTheMemoryOfItsRaster) {
  const ProgramRun run = RunProgram({"-value", "x", "-format", "png", "-size", std::to_string(kMaxPNGSize)});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(pngSide(run.out), std::make_pair(std::uint32_t{16384}, std::uint32_t{16384}));
  EXPECT_LT(run.peakKiB, kRasterKiB + 64 * 1024);
}

#endif

// One pixel more fails before anything is allocated: in no more time and
// memory than printing the usage takes.
TEST_F(Program, RefusesThePNGAboveTheLimitAtOnce) {
  const ProgramRun usage = RunProgram({"-h"});
  const auto start = std::chrono::steady_clock::now();
  const ProgramRun run = RunProgram({"-value", "x", "-format", "png", "-size", std::to_string(kMaxPNGSize + 1)});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error generating PNG: PNG size must be at most 16384, got 16385\n");
  EXPECT_EQ(run.out, "");
  EXPECT_LT(run.peakKiB, usage.peakKiB + 4 * 1024);
  EXPECT_LT(elapsed, std::chrono::seconds(2));
}

#if !VISAGEN_SANITIZED
// With too little address space for the raster, the largest PNG fails with
// a message; the same limit leaves room for smaller pictures.
TEST_F(Program, ReportsAnAllocationFailureAsAnError) {
  RunOptions options;
  options.addressSpaceLimit = std::size_t{256} << 20U;
  struct Case {
    std::string format;
    std::int64_t size;
    std::string error;  // empty: the picture
  };
  const Case cases[] = {
      {"png", kMaxPNGSize, "Error generating PNG: out of memory for the 16384 by 16384 PNG raster\n"},
      {"png", 8192 + 4096, "Error generating PNG: out of memory for the 12288 by 12288 PNG raster\n"},
      {"png", 1024, ""},
      {"svg", kMaxSize, ""},
  };
  for (const Case& c : cases) {
    const ProgramRun run = RunProgram({"-value", "x", "-format", c.format, "-size", std::to_string(c.size)}, options);
    if (run.status == kSetupFailed) {
      GTEST_SKIP() << "cannot limit the address space here";
    }
    EXPECT_EQ(run.status, c.error.empty() ? 0 : 1) << c.format << " " << c.size;
    EXPECT_EQ(run.err, c.error);
    EXPECT_EQ(run.out, c.error.empty() ? pictureOf(c.format, "x", c.size) : "") << c.format << " " << c.size;
  }
}
#endif

}  // namespace
}  // namespace visagen::testing
