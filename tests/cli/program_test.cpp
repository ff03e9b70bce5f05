// The built program, run as a user runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"
#include "support/scratch_mount.hpp"
#include "visagen/visagen.hpp"

namespace visagen::testing {
namespace {

namespace fs = std::filesystem;

class Program : public ScratchDirectory {
 protected:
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

// A new file takes the old one's place with the old one's mode (a private
// 0600 file is not widened to 0644 by the umask), and nothing else is left
// in the directory.
TEST_F(Program, ReplacesAnExistingFileWithANewOne) {
  const std::string file = path("old.svg");
  std::ofstream(file) << std::string(100000, 'x');
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  const mode_t previous = ::umask(022);
  const ProgramRun run = RunProgram({"-value", "x", "-output", file});
  ::umask(previous);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(slurp(file), svgOf("x", 200));
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0600U);
  EXPECT_EQ(namesIn(dir_), std::set<std::string>{"old.svg"});
}

// A link is followed to the file it leads to, which is replaced, and stays
// a link; what is no regular file is written in place and stays what it is.
TEST_F(Program, FollowsLinksAndWritesWhatIsNoRegularFileInPlace) {
  const std::string picture = pngOf("x", 64);
  const std::vector<std::string> png = {"-value", "x", "-format", "png", "-size", "64", "-output"};
  const auto runTo = [&](const std::string& target, StdoutTo stdoutTo = StdoutTo::capture) {
    std::vector<std::string> arguments = png;
    arguments.push_back(target);
    const ProgramRun run = RunProgram(arguments, stdoutTo);
    EXPECT_EQ(run.status, 0) << target << ": " << run.err;
    return run;
  };

  // Relative links, two in a row, into another directory.
  fs::create_directories(dir_ / "sub");
  std::ofstream(path("sub/real.png")) << "old";
  fs::create_symlink("sub/real.png", dir_ / "chain.png");
  fs::create_symlink("chain.png", dir_ / "via.png");
  runTo(path("via.png"));
  EXPECT_EQ(slurp(path("sub/real.png")), picture);
  EXPECT_EQ(fs::read_symlink(dir_ / "via.png"), "chain.png");
  EXPECT_EQ(fs::read_symlink(dir_ / "chain.png"), "sub/real.png");
  // A link to nothing yet: the file is made where it points.
  fs::create_symlink("sub/made.png", dir_ / "dangling.png");
  runTo(path("dangling.png"));
  EXPECT_EQ(slurp(path("sub/made.png")), picture);
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.png"));
  EXPECT_EQ(namesIn(dir_), (std::set<std::string>{"chain.png", "dangling.png", "sub", "via.png"}));
  EXPECT_EQ(namesIn(dir_ / "sub"), (std::set<std::string>{"made.png", "real.png"}));

  // A device stays a device (as root, a rename over /dev/null would not).
  runTo("/dev/null");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // A FIFO with a reader gets the picture and stays a FIFO.
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string received;
  std::thread reader([&] { received = slurp(fifo); });
  runTo(fifo);
  reader.join();
  EXPECT_EQ(received, picture);
  EXPECT_TRUE(fs::is_fifo(fifo));
  // Standard output by name: a pipe gets the picture, then the line.
  const std::string line = "Identicon saved to /dev/stdout\n";
  EXPECT_EQ(runTo("/dev/stdout", StdoutTo::pipe).out, picture + line);
  // A regular file behind it is written in place too, as by any program
  // that opens its standard output by name: the picture from the start,
  // then the line over its first bytes, where the shell's descriptor still is.
  EXPECT_EQ(runTo("/dev/stdout").out, line + picture.substr(line.size()));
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
      {path("plain/"), "open " + path("plain/") + ": Is a directory"},  // as open(2) has it
      {path("to-missing"), "open " + path("to-missing") + ": No such file or directory"},
      {path("loop"), "open " + path("loop") + ": Too many levels of symbolic links"},
  };
  fs::create_symlink("missing/x.svg", dir_ / "to-missing");
  fs::create_symlink("loop", dir_ / "loop");
  for (const char* format : {"svg", "png"}) {
    for (const Case& c : cases) {
      const ProgramRun run = RunProgram({"-value", "x", "-format", format, "-output", c.target});
      EXPECT_EQ(run.status, 1) << format << " " << c.target;
      EXPECT_EQ(run.err, "Error writing file: " + c.message + "\n");
      EXPECT_EQ(run.out, "");
    }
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

// ---- output faults ---------------------------------------------------------
//
// Each fault meets a run that would replace a good file: the run fails with
// the operation and the system's reason, and the file and its directory are
// left exactly as they were.

// Fills the file system that holds `dir` with one file, to the last byte.
void fillUp(const fs::path& dir) {
  std::ofstream filler(dir / "filler", std::ios::binary);
  const std::string block(4096, 'f');
  while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
  }
}

// Uses up the file system's inodes with empty files.
void useUpInodes(const fs::path& dir) {
  for (int i = 0; std::ofstream(dir / ("inode-" + std::to_string(i))).good(); ++i) {
  }
}

TEST_F(Program, OutputFaultsLeaveTheOldFileAsItWas) {
  const auto readOnly = [](const fs::path& p) {
    fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  };
  struct Fault {
    std::string name;
    std::string mountOptions;  // empty: no file system of its own
    std::function<void(const fs::path& dir, const fs::path& file)> prepare;
    RunOptions options;
    std::string operation;
    std::string reason;
  };
  RunOptions noOverride;
  noOverride.withoutPermissionOverride = true;
  RunOptions sizeLimit;
  sizeLimit.fileSizeLimit = 1024;  // the picture is larger; the message is not
  const Fault faults[] = {
      {"full file system",
       "size=64k",
       [](const fs::path& dir, const fs::path&) { fillUp(dir); },
       {},
       "write",
       "No space left on device"},
      {"no inode left",
       "size=1m,nr_inodes=16",
       [](const fs::path& dir, const fs::path&) { useUpInodes(dir); },
       {},
       "open",
       "No space left on device"},
      {"read-only file system",
       "size=64k",
       [](const fs::path& dir, const fs::path&) { ASSERT_EQ(RemountReadOnly(dir.string()), std::nullopt); },
       {},
       "open",
       "Read-only file system"},
      // Writable in place, but a new file cannot be made beside it.
      {"read-only directory", "", [&](const fs::path& dir, const fs::path&) { readOnly(dir); }, noOverride, "open",
       "Permission denied"},
      {"read-only file", "", [&](const fs::path&, const fs::path& file) { readOnly(file); }, noOverride, "open",
       "Permission denied"},
      {"file-size limit (ulimit -f)", "", [](const fs::path&, const fs::path&) {}, sizeLimit, "write",
       "File too large"},
  };
  // The new picture is larger than a page, which truncating the old file
  // in place would have freed on the full file system.
  const std::string old = pngOf("old", 32);
  const std::string fresh = pngOf("new", 1024);
  ASSERT_GT(fresh.size(), std::size_t{4096});
  std::vector<std::string> notRun;
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    const fs::path dir = dir_ / fault.name;
    fs::create_directories(dir);
    if (!fault.mountOptions.empty()) {
      if (const auto failure = MountTmpfs(dir.string(), fault.mountOptions)) {
        notRun.push_back(fault.name + ": " + *failure);
        continue;
      }
    }
    const fs::path file = dir / "icon.png";
    std::ofstream(file, std::ios::binary) << old;
    fault.prepare(dir, file);
    const std::set<std::string> before = namesIn(dir);
    const ProgramRun run =
        RunProgram({"-value", "new", "-format", "png", "-size", "1024", "-output", file.string()}, fault.options);
    if (run.status == kSetupFailed) {
      notRun.push_back(fault.name + ": the run could not be set up");
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "Error writing file: " + fault.operation + " " + file.string() + ": " + fault.reason + "\n");
      EXPECT_EQ(run.out, "");
      const std::string content = slurp(file.string());
      EXPECT_TRUE(content == old) << "the old file of " << old.size() << " bytes now has " << content.size();
      EXPECT_EQ(namesIn(dir), before);
    }
    if (!fault.mountOptions.empty()) {
      Unmount(dir.string());
    }
  }
  if (!notRun.empty()) {
    std::string why;
    for (const std::string& line : notRun) {
      why += "\n  " + line;
    }
    if (VISAGEN_REQUIRE_TEST_TOOLS) {
      ADD_FAILURE() << "faults not tried (run as root, or allow user namespaces):" << why;
    } else {
      GTEST_SKIP() << "faults not tried:" << why;
    }
  }
}

// Before the files were replaced whole, about one pair in ten left the
// second run's bytes followed by the tail of the first one's.
TEST_F(Program, TwoRunsOnOnePathLeaveOneWholePicture) {
  constexpr int kPairs = VISAGEN_SANITIZED ? 100 : 1000;
  const std::string file = path("shared.svg");
  const std::vector<std::string> values = {"first", "the second value"};
  const std::string pictures[] = {svgOf(values[0], 200), svgOf(values[1], 200)};
  ASSERT_NE(pictures[0].size(), pictures[1].size());
  int mixed = 0;
  for (int pair = 0; pair < kPairs; ++pair) {
    StartedProgram a({"-value", values[0], "-output", file});
    StartedProgram b({"-value", values[1], "-output", file});
    const ProgramRun runs[] = {a.Wait(), b.Wait()};
    for (const ProgramRun& run : runs) {
      ASSERT_EQ(run.status, 0) << run.err;
      ASSERT_EQ(run.out, "Identicon saved to " + file + "\n");
    }
    const std::string content = slurp(file);
    mixed += content == pictures[0] || content == pictures[1] ? 0 : 1;
  }
  EXPECT_EQ(mixed, 0) << "of " << kPairs << " pairs";
  EXPECT_EQ(namesIn(dir_), std::set<std::string>{"shared.svg"});
}

// Runs ended by SIGTERM or SIGKILL while they replace a good file: held at
// a system call (anywhere in the run, or among those that write the file)
// or after a random time. The file is the old one or the whole new one,
// never a part; SIGTERM waits until the temporary file is gone, so only
// SIGKILL may leave one behind.
TEST_F(Program, KilledRunsLeaveTheOldFileOrTheNewOne) {
  constexpr int kRuns = VISAGEN_SANITIZED ? 80 : 400;
  const std::string file = path("icon.png");
  const std::string old = pngOf("old", 32);
  const std::string fresh = pngOf("new", 256);
  const std::vector<std::string> arguments = {"-value", "new", "-format", "png", "-size", "256", "-output", file};
  const auto putBack = [&] { std::ofstream(file, std::ios::binary) << old; };
  RunOptions traced;
  traced.traced = true;

  // Where a run opens its file, how many system-call stops it has, how long it takes.
  putBack();
  StartedProgram probe(arguments, traced);
  ASSERT_TRUE(probe.RunToOpenOf(dir_.string()));
  const std::size_t opening = probe.SystemCallStops();
  (void)probe.RunToSystemCallStop(SIZE_MAX);
  const std::size_t stops = probe.SystemCallStops();
  (void)probe.Wait();
  const auto start = std::chrono::steady_clock::now();
  putBack();
  ASSERT_EQ(RunProgram(arguments).status, 0);
  const auto duration = std::chrono::steady_clock::now() - start;

  std::mt19937_64 random(20261220);
  const auto uniform = [&](std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random);
  };
  const auto killAtStop = [&](std::size_t stop, int signal) {
    StartedProgram program(arguments, traced);
    if (program.RunToSystemCallStop(stop)) {
      program.Kill(signal);
    }
    return program.Wait();
  };
  int replaced = 0;
  int leftBehind = 0;
  for (int i = 0; i < kRuns; ++i) {
    putBack();
    const int signal = i % 2 == 0 ? SIGTERM : SIGKILL;
    ProgramRun run;
    std::string moment;
    switch ((i / 2) % 3) {
      case 0: {  // at any system call of the run
        const std::size_t stop = uniform(1, stops);
        moment = "system-call stop " + std::to_string(stop) + " of " + std::to_string(stops);
        run = killAtStop(stop, signal);
        break;
      }
      case 1: {  // at one of those that write the file: open, write, close, rename
        const std::size_t stop = uniform(opening, std::min(stops, opening + 24));
        moment = "system-call stop " + std::to_string(stop) + ", the file opened at " + std::to_string(opening);
        run = killAtStop(stop, signal);
        break;
      }
      default: {  // after a random time
        const auto delay = std::chrono::nanoseconds(uniform(0, static_cast<std::size_t>(duration.count()) * 3 / 2));
        moment = std::to_string(delay.count()) + " ns after the start";
        StartedProgram program(arguments);
        std::this_thread::sleep_for(delay);
        program.Kill(signal);
        run = program.Wait();
        break;
      }
    }
    const std::string content = slurp(file);
    ASSERT_TRUE(content == old || content == fresh)
        << "signal " << signal << " at " << moment << " left " << content.size() << " bytes";
    if (run.status == 0) {
      ASSERT_TRUE(content == fresh) << moment;
    } else {
      ASSERT_EQ(run.status, 128 + signal) << moment << ": " << run.err;
    }
    replaced += content == fresh ? 1 : 0;
    for (const std::string& name : namesIn(dir_)) {
      if (name != "icon.png") {
        ASSERT_EQ(signal, SIGKILL) << "SIGTERM at " << moment << " left " << name;
        ASSERT_TRUE(name.starts_with(".visagen-")) << name;
        fs::remove(dir_ / name);
        ++leftBehind;
      }
    }
  }
  // Both outcomes occurred: the kills fell before and after the rename.
  EXPECT_GT(replaced, 0);
  EXPECT_LT(replaced, kRuns);
  RecordProperty("replaced", replaced);
  RecordProperty("temporary files left by SIGKILL", leftBehind);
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

// One pixel more fails before anything is allocated: in no more memory
// than printing the usage takes.
TEST_F(Program, RefusesThePNGAboveTheLimitAtOnce) {
  const ProgramRun usage = RunProgram({"-h"});
  const ProgramRun run = RunProgram({"-value", "x", "-format", "png", "-size", std::to_string(kMaxPNGSize + 1)});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error generating PNG: PNG size must be at most 16384, got 16385\n");
  EXPECT_EQ(run.out, "");
  EXPECT_LT(run.peakKiB, usage.peakKiB + 4 * 1024);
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
