/*
 * Pins down how command-line text becomes typed values and how those values are printed again. The
 * literal, duration and byte-size tests drive the parsers through tables, grouped by result:
 * accepted, malformed or out of range. The FlagSet tests register options with pointers to
 * variables, parse an argument list and read the variables back, so they cover both the reported
 * outcome and what was written. Usage and error texts are compared exactly, so a change of wording
 * fails here.
 */
#include "programs/common/flags.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

namespace visagen::common {
namespace {

// A bare leading zero selects octal, so "010" is 8. An underscore may follow the base prefix as
// well as sit between digits, which is why "0x_ff" and "0_7" pass.
TEST(IntLiteral, AcceptsEveryBaseSignAndSeparator) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"200", 200},
      {"0x40", 64},
      {"0X4f", 79},
      {"010", 8},
      {"0o17", 15},
      {"0O17", 15},
      {"0b101", 5},
      {"0B11", 3},
      {"1_000", 1000},
      {"0x_ff", 255},
      {"0_7", 7},
      {"0b_1_0", 2},
      {"00", 0},
      {"-5", -5},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-0x8000000000000000", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& [text, expected] : cases) {
    // No row expects -42, so a parser that returned ok without storing a result would fail the
    // second check.
    std::int64_t value = -42;
    EXPECT_EQ(ParseIntLiteral(text, value), IntLiteral::ok) << text;
    EXPECT_EQ(value, expected) << text;
  }
}

// "09" and "08" fail because the leading zero makes them octal. The twenty nines followed by "x"
// are both too large and malformed, and the syntax error must win.
TEST(IntLiteral, RejectsAnythingElseAsAParseError) {
  for (const char* text : {"",      "+",   "-",   "09",    "08",
                           "12px",  " 1",  "1 ",  "0x",    "0b",
                           "0o",    "0x_", "_1",  "1_",    "1__0",
                           "0b2",   "0xg", "1e3", "1.0",   "+-1",
                           "--1",   "0_",  "٣",   "0x1p4", "99999999999999999999x",
                           "1_000_"}) {
    std::int64_t value = -42;
    EXPECT_EQ(ParseIntLiteral(text, value), IntLiteral::parseError) << text;
    EXPECT_EQ(value, -42);
  }
}

TEST(IntLiteral, ReportsOverflowOnlyForWellFormedLiterals) {
  // 0x8000000000000000 is 2^63, one past the maximum, though the same digits with a minus sign are
  // accepted above. The last two literals join into one binary number.
  for (const char* text : {"9223372036854775808", "-9223372036854775809", "0x8000000000000000", "99999999999999999999",
                           "0b1"
                           "0000000000000000000000000000000000000000000000000000000000000000"}) {
    std::int64_t value = -42;
    EXPECT_EQ(ParseIntLiteral(text, value), IntLiteral::outOfRange) << text;
    EXPECT_EQ(value, -42);
  }
}

// Member initialisers run before the constructor body, so size is already 200 and format "svg"
// when their addresses are registered. Parsing writes through those addresses, so the fixture must
// stay alive and in place while flags is used.
struct Fixture {
  std::string value;
  std::int64_t size = 200;
  std::string format = "svg";
  FlagSet flags{"prog"};
  Fixture() {
    flags.String("value", &value, "Value");
    flags.Int64("size", &size, "Size");
    flags.String("format", &format, "Format");
  }
  // Taking a vector lets a test pass the arguments as a braced list.
  FlagSet::ParseResult parse(std::vector<std::string_view> args) { return flags.Parse(args); }
};

TEST(FlagSet, AcceptsTheFourSpellings) {
  for (const std::vector<std::string_view>& args :
       std::vector<std::vector<std::string_view>>{{"-value", "x"}, {"-value=x"}, {"--value", "x"}, {"--value=x"}}) {
    // A fresh fixture for each spelling keeps an "x" stored by one pass from satisfying the next.
    Fixture f;
    EXPECT_EQ(f.parse(args).outcome, FlagSet::Outcome::ok);
    EXPECT_EQ(f.value, "x");
  }
}

TEST(FlagSet, TakesValuesWhateverTheyLookLike) {
  Fixture f;
  // "-x" is consumed as the value of -value and not looked up as an option. An empty text after
  // "=" counts as a given value, so format loses its "svg" default.
  EXPECT_EQ(f.parse({"-value", "-x", "-format=", "-size=0x10"}).outcome, FlagSet::Outcome::ok);
  EXPECT_EQ(f.value, "-x");
  EXPECT_EQ(f.format, "");
  EXPECT_EQ(f.size, 16);
  Fixture g;
  // A second "=" in an argument must not make it fail; the stored text is then replaced by "y" and
  // "z".
  EXPECT_EQ(g.parse({"-value=a=b", "-value", "y", "-value", "z"}).outcome, FlagSet::Outcome::ok);
  EXPECT_EQ(g.value, "z");  // the last occurrence wins
}

TEST(FlagSet, StopsAtNonOptionsAndDoubleDash) {
  Fixture f;
  // Stopping at "word" is a success, not an error, and the later "-value b" goes unread, so "a"
  // stays.
  EXPECT_EQ(f.parse({"-value", "a", "word", "-value", "b"}).outcome, FlagSet::Outcome::ok);
  EXPECT_EQ(f.value, "a");
  Fixture g;
  EXPECT_EQ(g.parse({"--", "-value", "b"}).outcome, FlagSet::Outcome::ok);
  EXPECT_EQ(g.value, "");
  Fixture h;
  // A lone dash ends option parsing just as a plain word does.
  EXPECT_EQ(h.parse({"-", "-value", "b"}).outcome, FlagSet::Outcome::ok);
  EXPECT_EQ(h.value, "");
}

TEST(FlagSet, ReportsEachFailure) {
  // Syntax is judged before lookup, so "--=x" is bad syntax and not an unknown name. Syntax errors
  // repeat the argument as typed, while the other messages name the option with a single dash.
  // Names are case-sensitive, and the refused value is quoted with invisible characters escaped.
  const std::pair<std::vector<std::string_view>, const char*> cases[] = {
      {{"---value"}, "bad flag syntax: ---value"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-colour", "red"}, "flag provided but not defined: -colour"},
      {{"--colour=red"}, "flag provided but not defined: -colour"},
      {{"-Value", "x"}, "flag provided but not defined: -Value"},
      {{"-value"}, "flag needs an argument: -value"},
      {{"-size", "12px"}, R"(invalid value "12px" for flag -size: parse error)"},
      {{"--size=09"}, R"(invalid value "09" for flag -size: parse error)"},
      {{"-size", "1\xE2\x80\x8B"}, R"(invalid value "1\u200b" for flag -size: parse error)"},
      {{"-size", "9223372036854775808"}, R"(invalid value "9223372036854775808" for flag -size: value out of range)"},
  };
  for (const auto& [args, message] : cases) {
    Fixture f;
    const FlagSet::ParseResult result = f.parse(args);
    EXPECT_EQ(result.outcome, FlagSet::Outcome::failed) << message;
    EXPECT_EQ(result.message, message);
    EXPECT_EQ(f.size, 200) << message;  // a refused value leaves the default
  }
}

TEST(FlagSet, RecognisesHelpRequests) {
  // The fixture registers neither h nor help, so FlagSet recognises them itself, even after a
  // valid option or with a value attached.
  for (const char* help : {"-h", "-help", "--h", "--help", "-h=1"}) {
    Fixture f;
    EXPECT_EQ(f.parse({"-value", "x", help}).outcome, FlagSet::Outcome::help) << help;
  }
}

TEST(FlagSet, ListsOptionsInNameOrderWithNonZeroDefaults) {
  Fixture f;
  // Registration order was value, size, format, but the listing is sorted by name. The empty
  // default of -value gets no "(default ...)" note, and string defaults are quoted while integers
  // are not.
  EXPECT_EQ(f.flags.Usage(),
            "Usage of prog:\n"
            "  -format string\n    \tFormat (default \"svg\")\n"
            "  -size int\n    \tSize (default 200)\n"
            "  -value string\n    \tValue\n");
  std::string x;
  std::int64_t n = 0;
  FlagSet shortNames("p");
  shortNames.String("x", &x, "Short");  // "  -x string" is longer than four characters
  shortNames.Int64("n", &n, "Zero");
  EXPECT_EQ(shortNames.Usage(), "Usage of p:\n  -n int\n    \tZero\n  -x string\n    \tShort\n");
}

TEST(Duration, ReadsUnitsFractionsAndSums) {
  using std::chrono::nanoseconds;
  // Terms add up: "1h0m0.25s" is 3600 s plus 0.25 s, or 3600250000000 ns. "0" is accepted without
  // a unit, whereas "1" is a parse error below.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"0", 0},
      {"0s", 0},
      {"75s", 75000000000},
      {"1m15s", 75000000000},
      {"1.5s", 1500000000},
      {".5s", 500000000},
      {"300ms", 300000000},
      {"2h", 7200000000000},
      {"1h0m0.25s", 3600250000000},
      {"10us", 10000},
      {"10\xC2\xB5s", 10000},
      {"7ns", 7},
      {"1.0000000009s", 1000000000},  // below a nanosecond is dropped
      {"9223372036854775807ns", INT64_MAX},
  };
  for (const auto& [text, expected] : cases) {
    nanoseconds value{-42};
    EXPECT_EQ(ParseDuration(text, value), IntLiteral::ok) << text;
    EXPECT_EQ(value.count(), expected) << text;
  }
  for (const char* text : {"", "1", "s", "-1s", "+1s", "1 s", "1.s.", "1x", "1sec", "..5s", "1e3s", "0x10s"}) {
    nanoseconds value{-42};
    EXPECT_EQ(ParseDuration(text, value), IntLiteral::parseError) << text;
    EXPECT_EQ(value.count(), -42);
  }
  // 2562048h is 9223372800000000000 ns, just above the signed 64-bit maximum; one hour less would
  // fit. In the last text each term fits in unsigned 64 bits but their sum does not, so an
  // overflow check has to cover the addition too.
  for (const char* text : {"9223372036854775808ns", "2562048h", "99999999999999999999s", "5124095h5124095h"}) {
    nanoseconds value{-42};
    EXPECT_EQ(ParseDuration(text, value), IntLiteral::outOfRange) << text;
    EXPECT_EQ(value.count(), -42);
  }
}

// Once hours appear, zero minutes and seconds are still written, as in "1h0m0s". Each text is
// parsed again and must give back the exact count.
TEST(Duration, FormatsInTheShortestFormThatReadsBack) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0s"},
      {7, "7ns"},
      {1500, "1.5\xC2\xB5s"},
      {300000000, "300ms"},
      {1500000000, "1.5s"},
      {75000000000, "1m15s"},
      {3600000000000, "1h0m0s"},
      {5000000000, "5s"},
  };
  for (const auto& [count, text] : cases) {
    EXPECT_EQ(FormatDuration(std::chrono::nanoseconds(count)), text);
    std::chrono::nanoseconds back{};
    EXPECT_EQ(ParseDuration(text, back), IntLiteral::ok);
    EXPECT_EQ(back.count(), count);
  }
}

TEST(ByteSize, ReadsBinaryUnitsAndFormatsThemBack) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"0", 0},
      {"1000", 1000},
      {"16KiB", 16384},
      {"64MiB", 64ULL << 20},
      {"2GiB", 2ULL << 30},
      {"18446744073709551615", UINT64_MAX},
  };
  for (const auto& [text, expected] : cases) {
    std::uint64_t value = 42;
    EXPECT_EQ(ParseByteSize(text, value), IntLiteral::ok) << text;
    EXPECT_EQ(value, expected) << text;
    // Each text in the table must be the spelling the formatter chooses. 64 << 20 comes back as
    // "64MiB", so another spelling of that number could not be added here.
    EXPECT_EQ(FormatByteSize(value), text);
  }
  for (const char* text : {"", "KiB", "-1", "1 MiB", "1MB", "1kib", "1.5MiB", "0x10"}) {
    std::uint64_t value = 42;
    EXPECT_EQ(ParseByteSize(text, value), IntLiteral::parseError) << text;
    EXPECT_EQ(value, 42U);
  }
  // 17179869184 is 2^34, and times 2^30 that makes 2^64, one past the largest value.
  for (const char* text : {"18446744073709551616", "17179869184GiB"}) {
    std::uint64_t value = 42;
    EXPECT_EQ(ParseByteSize(text, value), IntLiteral::outOfRange) << text;
    EXPECT_EQ(value, 42U);
  }
}

TEST(FlagSet, ReadsBooleansDurationsAndSizes) {
  bool verbose = false;
  bool cache = true;
  std::chrono::nanoseconds timeout = std::chrono::seconds(75);
  std::uint64_t bytes = 64ULL << 20;
  std::string name;
  FlagSet flags("p");
  flags.Bool("verbose", &verbose, "Verbose");
  flags.Bool("cache", &cache, "Cache");
  flags.Duration("timeout", &timeout, "Timeout");
  flags.ByteSize("bytes", &bytes, "Bytes");
  flags.String("name", &name, "Name");
  // Checked before Parse changes the variables. A true boolean shows its default and a false one
  // does not; durations and sizes appear in their formatted form.
  EXPECT_EQ(flags.Usage(),
            "Usage of p:\n"
            "  -bytes size\n    \tBytes (default 64MiB)\n"
            "  -cache\n    \tCache (default true)\n"
            "  -name string\n    \tName\n"
            "  -timeout duration\n    \tTimeout (default 1m15s)\n"
            "  -verbose\n    \tVerbose\n");
  // A boolean alone is true and leaves the next argument alone.
  const std::vector<std::string_view> args = {"-verbose", "--cache=false", "-timeout", "2s", "--bytes=1KiB", "word"};
  EXPECT_EQ(flags.Parse(args).outcome, FlagSet::Outcome::ok);
  EXPECT_TRUE(verbose);
  EXPECT_FALSE(cache);
  EXPECT_EQ(timeout, std::chrono::seconds(2));
  EXPECT_EQ(bytes, 1024U);

  // Set takes the name without dashes and reports failures in the same words as Parse.
  EXPECT_EQ(flags.Set("timeout", "1m").outcome, FlagSet::Outcome::ok);
  EXPECT_EQ(timeout, std::chrono::minutes(1));
  EXPECT_EQ(flags.Set("name", "").outcome, FlagSet::Outcome::ok);
  const std::pair<std::pair<const char*, const char*>, const char*> failures[] = {
      {{"cache", "yes"}, R"(invalid value "yes" for flag -cache: parse error)"},
      {{"timeout", "5"}, R"(invalid value "5" for flag -timeout: parse error)"},
      {{"bytes", "99999999999999999999"},
       R"(invalid value "99999999999999999999" for flag -bytes: value out of range)"},
      {{"colour", "red"}, "flag provided but not defined: -colour"},
  };
  for (const auto& [nameAndValue, message] : failures) {
    const FlagSet::ParseResult result = flags.Set(nameAndValue.first, nameAndValue.second);
    EXPECT_EQ(result.outcome, FlagSet::Outcome::failed);
    EXPECT_EQ(result.message, message);
  }
  // Refused values leave the options as they were.
  EXPECT_FALSE(cache);
  // One minute is the value from the successful Set above, so a refusal keeps the latest value and
  // does not restore the initial 75 seconds.
  EXPECT_EQ(timeout, std::chrono::minutes(1));
  EXPECT_EQ(bytes, 1024U);
  // Names keeps registration order, unlike the sorted usage text.
  EXPECT_EQ(flags.Names(), (std::vector<std::string>{"verbose", "cache", "timeout", "bytes", "name"}));
}

}  // namespace
}  // namespace visagen::common
