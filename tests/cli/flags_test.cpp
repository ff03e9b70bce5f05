/*
 * Checks integer literals and option parsing on their own, without output or pictures.
 * ParseIntLiteral returns one of three results and stores a number only when that is ok. FlagSet
 * is first given variables that already hold their defaults; Parse then stores what it reads in
 * them and returns an outcome, with a message on failure, while Usage lists the registered
 * options. A parse leaves its values behind, so the tests build a fresh Fixture for each one.
 */
#include "cli/flags.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace visagen::cli {
namespace {

TEST(IntLiteral, AcceptsEveryBaseSignAndSeparator) {
  // The prefix chooses the base, and a bare leading 0 means octal: 010 is 8. An underscore may
  // stand between digits or right after a prefix, so 0b_1_0 is 2. The smallest value has the
  // magnitude 2^63, which fits only with the minus sign, so the range depends on the sign.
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
    // No case expects -42, so a result that was never stored would show.
    std::int64_t value = -42;
    EXPECT_EQ(ParseIntLiteral(text, value), IntLiteral::ok) << text;
    EXPECT_EQ(value, expected) << text;
  }
}

TEST(IntLiteral, RejectsAnythingElseAsAParseError) {
  // 09 and 08 fail because a leading 0 makes them octal. Underscores may not lead, end or be
  // doubled. The long number ending in x is both too large and malformed, and the malformed part
  // decides the result.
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
  // The first two lie one beyond each end of the range. 0x8000000000000000 is 2^63 and must not
  // wrap round to the smallest value.
  for (const char* text : {"9223372036854775808", "-9223372036854775809", "0x8000000000000000", "99999999999999999999",
                           "0b1"
                           "0000000000000000000000000000000000000000000000000000000000000000"}) {
    std::int64_t value = -42;
    EXPECT_EQ(ParseIntLiteral(text, value), IntLiteral::outOfRange) << text;
    EXPECT_EQ(value, -42);
  }
}

// The flags write to the members registered in the constructor, so a copied or moved Fixture would
// still write to the first one. The defaults are in place before the constructor body registers
// them.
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
  // Takes the options alone, without the program name that Run expects in front.
  FlagSet::ParseResult parse(std::vector<std::string_view> args) { return flags.Parse(args); }
};

TEST(FlagSet, AcceptsTheFourSpellings) {
  for (const std::vector<std::string_view>& args :
       std::vector<std::vector<std::string_view>>{{"-value", "x"}, {"-value=x"}, {"--value", "x"}, {"--value=x"}}) {
    Fixture f;
    EXPECT_EQ(f.parse(args).outcome, FlagSet::Outcome::ok);
    EXPECT_EQ(f.value, "x");
  }
}

TEST(FlagSet, TakesValuesWhateverTheyLookLike) {
  Fixture f;
  EXPECT_EQ(f.parse({"-value", "-x", "-format=", "-size=0x10"}).outcome, FlagSet::Outcome::ok);
  EXPECT_EQ(f.value, "-x");
  // An empty value after = is still a value and replaces the default svg.
  EXPECT_EQ(f.format, "");
  EXPECT_EQ(f.size, 16);
  Fixture g;
  // The name ends at the first =: splitting -value=a=b at the last one would give an unknown
  // option value=a and fail.
  EXPECT_EQ(g.parse({"-value=a=b", "-value", "y", "-value", "z"}).outcome, FlagSet::Outcome::ok);
  EXPECT_EQ(g.value, "z");  // the last occurrence wins
}

TEST(FlagSet, StopsAtNonOptionsAndDoubleDash) {
  Fixture f;
  // Stopping early is no failure: the outcome is ok and the rest is left unread.
  EXPECT_EQ(f.parse({"-value", "a", "word", "-value", "b"}).outcome, FlagSet::Outcome::ok);
  EXPECT_EQ(f.value, "a");
  Fixture g;
  EXPECT_EQ(g.parse({"--", "-value", "b"}).outcome, FlagSet::Outcome::ok);
  EXPECT_EQ(g.value, "");
  Fixture h;
  // A single dash counts as a non-option and stops the parse as well.
  EXPECT_EQ(h.parse({"-", "-value", "b"}).outcome, FlagSet::Outcome::ok);
  EXPECT_EQ(h.value, "");
}

TEST(FlagSet, ReportsEachFailure) {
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
  }
}

TEST(FlagSet, RecognisesHelpRequests) {
  // The Fixture registers neither h nor help, yet these ask for help instead of failing as
  // undefined, even with a value attached.
  for (const char* help : {"-h", "-help", "--h", "--help", "-h=1"}) {
    Fixture f;
    EXPECT_EQ(f.parse({"-value", "x", help}).outcome, FlagSet::Outcome::help) << help;
  }
}

TEST(FlagSet, ListsOptionsInNameOrderWithNonZeroDefaults) {
  Fixture f;
  // The value option is registered first and listed last, and its empty default is left out.
  EXPECT_EQ(f.flags.Usage(),
            "Usage of prog:\n"
            "  -format string\n    \tFormat (default \"svg\")\n"
            "  -size int\n    \tSize (default 200)\n"
            "  -value string\n    \tValue\n");
  std::string x;
  // A zero default is left out like an empty string.
  std::int64_t n = 0;
  FlagSet shortNames("p");
  shortNames.String("x", &x, "Short");  // "  -x string" is longer than four characters
  shortNames.Int64("n", &n, "Zero");
  EXPECT_EQ(shortNames.Usage(), "Usage of p:\n  -n int\n    \tZero\n  -x string\n    \tShort\n");
}

}  // namespace
}  // namespace visagen::cli
