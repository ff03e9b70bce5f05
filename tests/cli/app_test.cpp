/*
 * Runs the command line in-process, with a MemoryOutput taking the place of standard output,
 * standard error and the files, and compares the status and the exact bytes written. The run
 * helper adds the program name, calls Run and returns status and output together as an Outcome.
 * Expected pictures come from the library itself, so what is held here is options, messages and
 * delivery, not the drawing. Status 0 is success or help, 1 a missing value or a failed generation
 * or write, and 2 arguments the parser refuses.
 */
#include "cli/app.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_output.hpp"
#include "visagen/visagen.hpp"

namespace visagen::cli {
namespace {

// Compared byte for byte, so a changed description or default in the program must be changed here
// too. Options stand in name order; output and value show no default because theirs is empty.
constexpr const char* kUsage =
    "Usage of ./visagen:\n"
    "  -format string\n"
    "    \tOutput format: svg or png (default \"svg\")\n"
    "  -output string\n"
    "    \tOutput file (if empty, prints to stdout)\n"
    "  -size int\n"
    "    \tSize of the identicon in pixels (default 200)\n"
    "  -value string\n"
    "    \tInput value to generate identicon for (required)\n";

struct Outcome {
  int status;
  testing::MemoryOutput output;
};

// Run expects the program name as its first argument, and kUsage begins with this same ./visagen.
// The arguments are views, so the strings behind them must outlive the call. A test that wants a
// delivery to fail passes an output prepared for it.
Outcome run(std::vector<std::string_view> args, testing::MemoryOutput output = {}) {
  args.insert(args.begin(), "./visagen");
  const int status = Run(args, output);
  return {status, std::move(output)};
}

// Uses the result without testing it, so the size must be one that Generate accepts.
std::string svgOf(std::string_view value, std::int64_t size) { return Generate(value, size)->ToSVG().value(); }

TEST(Run, WritesTheSVGToStandardOutputWithNothingAdded) {
  const Outcome o = run({"-value", "x"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.output.out, svgOf("x", 200));
  // The document itself ends at its closing tag: no newline follows it, even on standard output.
  EXPECT_EQ(o.output.out.back(), '>');
  EXPECT_EQ(o.output.err, "");
  EXPECT_EQ(run({"--value=abc", "--size=64"}).output.out, svgOf("abc", 64));
}

TEST(Run, WritesPNGBytesRaw) {
  const Outcome o = run({"-value", "x", "-format", "png", "-size", "32"});
  EXPECT_EQ(o.status, 0);
  const std::vector<std::uint8_t> png = Generate("x", 32)->ToPNG().value();
  // Built from the whole range of bytes, since a PNG contains zero bytes that would end a C string
  // early.
  EXPECT_EQ(o.output.out, std::string(png.begin(), png.end()));
  EXPECT_EQ(o.output.err, "");
}

TEST(Run, WritesTheFileAndConfirms) {
  const Outcome o = run({"-value", "x", "-output", "out.png", "-format", "png"});
  EXPECT_EQ(o.status, 0);
  const std::vector<std::uint8_t> png = Generate("x", 200)->ToPNG().value();
  EXPECT_EQ(o.output.files.at("out.png"), std::string(png.begin(), png.end()));
  EXPECT_EQ(o.output.out, "Identicon saved to out.png\n");
}

TEST(Run, ReadsSizeLiteralsInEveryBase) {
  // A leading 0 alone means octal, so 010 asks for 8 pixels and not 10.
  for (const auto& [literal, size] : std::vector<std::pair<const char*, std::int64_t>>{
           {"0x40", 64}, {"010", 8}, {"1_000", 1000}, {"+7", 7}, {"0b1000000", 64}}) {
    EXPECT_EQ(run({"-value", "v", "-size", literal}).output.out, svgOf("v", size)) << literal;
  }
}

TEST(Run, ParserFailuresGiveTheMessageTheUsageAndStatusTwo) {
  const std::pair<std::vector<std::string_view>, std::string> cases[] = {
      {{"-value", "x", "-size", "12px"}, "invalid value \"12px\" for flag -size: parse error\n"},
      {{"-value", "x", "-size", "09"}, "invalid value \"09\" for flag -size: parse error\n"},
      {{"-size", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -size: value out of range\n"},
      {{"-colour", "red"}, "flag provided but not defined: -colour\n"},
      {{"-value"}, "flag needs an argument: -value\n"},
      {{"---value=x"}, "bad flag syntax: ---value=x\n"},
      {{"-value", "x", "-="}, "bad flag syntax: -=\n"},
  };
  for (const auto& [args, message] : cases) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 2) << message;
    // The message comes first, then the whole usage, both on standard error.
    EXPECT_EQ(o.output.err, message + kUsage);
    EXPECT_EQ(o.output.out, "");
  }
}

TEST(Run, HelpPrintsTheUsageWithStatusZero) {
  for (const char* help : {"-h", "--help", "-help", "--h"}) {
    // Help ends the run with status 0 although a good value follows, and no picture is written.
    const Outcome o = run({help, "-value", "x"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.output.err, kUsage);
    EXPECT_EQ(o.output.out, "");
  }
}

TEST(Run, MissingValueIsAnErrorWithTheUsage) {
  // Parsing stops at a plain word and at --, so in the last two lists -value x is never read and
  // the value stays empty, just as with no arguments. An explicit empty value counts as missing
  // too.
  for (const std::vector<std::string_view>& args :
       std::vector<std::vector<std::string_view>>{{}, {"-value="}, {"word", "-value", "x"}, {"--", "-value", "x"}}) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.output.err, std::string("Error: -value is required\n") + kUsage);
    EXPECT_EQ(o.output.out, "");
  }
}

TEST(Run, ValueCanLookLikeAnOption) {
  // The argument after -value is taken as it is, leading dash or not.
  EXPECT_EQ(run({"-value", "-x"}).output.out, svgOf("-x", 200));
  EXPECT_EQ(run({"-value", "x", "-value", "y"}).output.out, svgOf("y", 200));
}

// In-process there is no limit on an argument's length, as there is for
// the program's command line.
TEST(Run, TakesValuesOfAnyLength) {
  // The first length, 131072, is one byte more than a Linux command line can carry in one
  // argument, as the limit there includes the terminating NUL.
  for (const std::size_t length : {std::size_t{128} * 1024, std::size_t{1} << 20U}) {
    std::string value(length, 'v');
    // A byte that never occurs in UTF-8, so the value has to pass through as plain bytes.
    value[length / 2] = '\xff';
    const Outcome o = run({"-value", value, "-size", "32"});
    EXPECT_EQ(o.status, 0) << length;
    EXPECT_EQ(o.output.out, svgOf(value, 32)) << length;
  }
}

TEST(Run, GenerationErrorsComeBeforeTheFormat) {
  // Size 0 with format jpg reports the size, which shows the order of the two checks.
  // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992, so the message
  // has to print it as an integer. Size 16385 is fine for the identicon and fails only when the
  // PNG is made.
  const std::pair<std::vector<std::string_view>, const char*> cases[] = {
      {{"-value", "x", "-size", "0"}, "Error generating identicon: size must be positive, got 0.000000\n"},
      {{"-value", "x", "-size", "-5"}, "Error generating identicon: size must be positive, got -5.000000\n"},
      {{"-value", "x", "-size", "0", "-format", "jpg"},
       "Error generating identicon: size must be positive, got 0.000000\n"},
      {{"-value", "x", "-size", "9007199254740993"},
       "Error generating identicon: size must be at most 9007199254740992, got 9007199254740993\n"},
      {{"-value", "x", "-format", "SVG"}, "Error: invalid format SVG (use svg or png)\n"},
      {{"-value", "x", "-format", "Png"}, "Error: invalid format Png (use svg or png)\n"},
      {{"-value", "x", "-format", ""}, "Error: invalid format  (use svg or png)\n"},
      {{"-value", "x", "-format", "png", "-size", "16385"},
       "Error generating PNG: PNG size must be at most 16384, got 16385\n"},
  };
  for (const auto& [args, message] : cases) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 1) << message;
    // The message stands alone: unlike parser failures, these print no usage.
    EXPECT_EQ(o.output.err, message);
    EXPECT_EQ(o.output.out, "");
  }
}

TEST(Run, ReportsDeliveryFailures) {
  testing::MemoryOutput failingFile;
  failingFile.fileFailure = "open /missing/x.svg: No such file or directory";
  const Outcome file = run({"-value", "x", "-output", "/missing/x.svg"}, failingFile);
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.output.err, "Error writing file: open /missing/x.svg: No such file or directory\n");
  // No confirmation is printed for a file that was not written.
  EXPECT_EQ(file.output.out, "");

  testing::MemoryOutput failingStdout;
  failingStdout.stdoutFailure = "No space left on device";
  const Outcome out = run({"-value", "x"}, failingStdout);
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.output.err, "Error writing output: No space left on device\n");

  testing::MemoryOutput failingConfirmation;
  failingConfirmation.stdoutFailure = "Bad file descriptor";
  EXPECT_EQ(run({"-value", "x", "-output", "f.svg"}, failingConfirmation).status, 0);  // the file was delivered
}

TEST(Run, UsesTheProgramNameAsGiven) {
  // Calls Run directly, because the helper would put ./visagen in front.
  testing::MemoryOutput output;
  const std::vector<std::string_view> args = {"/usr/local/bin/visagen", "-h"};
  EXPECT_EQ(cli::Run(args, output), 0);
  EXPECT_EQ(output.err.substr(0, output.err.find('\n')), "Usage of /usr/local/bin/visagen:");
}

}  // namespace
}  // namespace visagen::cli
