/*
 * Checks ComputeHash by two kinds of comparison: against two fixed digests for the empty text and
 * "abc", and against the hash of the text a value should turn into. The second kind pins the
 * conversion without a digest per value, but it relies on the text cases being right. TextForm is
 * tied to the same conversion, so a change in number formatting shows up both as a wrong text and
 * as a wrong hash.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "visagen/visagen.hpp"

namespace visagen {
namespace {

constexpr const char* kEmptyDigest = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
constexpr const char* kAbcDigest = "a9993e364706816aba3e25717850c26c9cd0d89d";

TEST(ComputeHash, AbsentValuesHashAsTheEmptyText) {
  EXPECT_EQ(ComputeHash(), kEmptyDigest);
  EXPECT_EQ(ComputeHash(std::nullopt), kEmptyDigest);
  EXPECT_EQ(ComputeHash(""), kEmptyDigest);
  EXPECT_EQ(ComputeHash(std::string()), kEmptyDigest);
  // The cast gives the null the type of a C string, so this is the null text pointer case,
  // separate from std::nullopt above.
  EXPECT_EQ(ComputeHash(static_cast<const char*>(nullptr)), kEmptyDigest);
  EXPECT_EQ(ComputeHash(std::optional<int>()), kEmptyDigest);
  EXPECT_EQ(ComputeHash(std::vector<std::uint8_t>()), kEmptyDigest);
}

TEST(ComputeHash, TextAndBytesHashTheirBytes) {
  const std::byte bytes[] = {std::byte{'a'}, std::byte{'b'}, std::byte{'c'}};
  EXPECT_EQ(ComputeHash("abc"), kAbcDigest);
  EXPECT_EQ(ComputeHash(std::string_view("abc")), kAbcDigest);
  EXPECT_EQ(ComputeHash(std::string("abc")), kAbcDigest);
  EXPECT_EQ(ComputeHash(std::span<const std::byte>(bytes)), kAbcDigest);
  // Inside a vector the elements are raw bytes; a lone std::uint8_t is hashed as a decimal number
  // instead.
  EXPECT_EQ(ComputeHash(std::vector<std::uint8_t>{'a', 'b', 'c'}), kAbcDigest);
  EXPECT_EQ(ComputeHash(std::optional<std::string>("abc")), kAbcDigest);
}

TEST(ComputeHash, NumbersHashTheirTextForm) {
  const std::string fortyTwo = ComputeHash("42");
  EXPECT_EQ(ComputeHash(42), fortyTwo);
  EXPECT_EQ(ComputeHash(42LL), fortyTwo);
  EXPECT_EQ(ComputeHash(std::int64_t{42}), fortyTwo);
  // As a character 42 would be "*", so this fails if a one-byte integer is streamed as a char.
  EXPECT_EQ(ComputeHash(std::uint8_t{42}), fortyTwo);
  EXPECT_EQ(ComputeHash(static_cast<short>(42)), fortyTwo);
  EXPECT_EQ(ComputeHash(42U), fortyTwo);
  EXPECT_EQ(ComputeHash(42.0), fortyTwo);
  EXPECT_EQ(ComputeHash(42.0F), fortyTwo);

  EXPECT_EQ(ComputeHash(-7), ComputeHash("-7"));
  EXPECT_EQ(ComputeHash(std::int8_t{-128}), ComputeHash("-128"));
  // The minimum has no positive counterpart in 64 bits, so a conversion that negates first would
  // overflow here.
  EXPECT_EQ(ComputeHash(std::numeric_limits<std::int64_t>::min()), ComputeHash("-9223372036854775808"));
  EXPECT_EQ(ComputeHash(std::numeric_limits<std::uint64_t>::max()), ComputeHash("18446744073709551615"));
  EXPECT_EQ(ComputeHash(true), ComputeHash("true"));
  EXPECT_EQ(ComputeHash(false), ComputeHash("false"));
}

TEST(ComputeHash, FloatsHashTheShortestGeneralForm) {
  EXPECT_EQ(ComputeHash(1000000.0), ComputeHash("1e+06"));
  // Equal values of different types can hash differently: the double becomes "1e+06", the integer
  // "1000000".
  EXPECT_NE(ComputeHash(1000000.0), ComputeHash(1000000));
  EXPECT_EQ(ComputeHash(-0.0), ComputeHash("-0"));
  EXPECT_EQ(ComputeHash(0.00000015), ComputeHash("1.5e-07"));
  EXPECT_EQ(ComputeHash(1.0 / 3.0), ComputeHash("0.3333333333333333"));
  // Widened to double first, 0.1F would print as 0.10000000149011612, so the shortest form has to
  // be found at float precision.
  EXPECT_EQ(ComputeHash(0.1F), ComputeHash("0.1"));
  EXPECT_EQ(ComputeHash(std::numeric_limits<double>::quiet_NaN()), ComputeHash("NaN"));
  EXPECT_EQ(ComputeHash(-std::numeric_limits<double>::infinity()), ComputeHash("-Inf"));
}

// The text a number is drawn as is the text its hash digests.
TEST(TextForm, IsTheTextTheHashOfAFloatDigests) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {42.0, "42"},
      {1000000.0, "1e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.0 / 3.0, "0.3333333333333333"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(TextForm(value), text);
    // Comparing hashes of text also works for NaN, which never equals itself as a number.
    EXPECT_EQ(ComputeHash(TextForm(value)), ComputeHash(value)) << text;
  }
}

TEST(ComputeHash, TakesTextExactlyAsItIs) {
  const std::string plain = ComputeHash("alice");
  EXPECT_NE(ComputeHash("Alice"), plain);
  EXPECT_NE(ComputeHash(" alice"), plain);
  EXPECT_NE(ComputeHash("alice\n"), plain);
  EXPECT_NE(ComputeHash("\xC3\xA9"), ComputeHash("e\xCC\x81"));  // composed and decomposed e-acute
  // The explicit length 3 keeps the zero byte and the "b"; built from the literal alone, the view
  // would end after "a".
  EXPECT_EQ(ComputeHash(std::string_view("a\0b", 3)), ComputeHash(std::vector<std::uint8_t>{'a', 0, 'b'}));
}

TEST(ComputeHash, IsFortyLowerCaseHexDigitsForAnyInput) {
  const std::vector<std::uint8_t> invalidUtf8 = {0xFF, 0xFE, 0xC0, 0x80};
  const std::string huge(1 << 20, 'x');
  for (const std::string& hash : {ComputeHash(invalidUtf8), ComputeHash(huge), ComputeHash("abc")}) {
    ASSERT_EQ(hash.size(), 40U);
    for (const char c : hash) {
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << hash;
    }
  }
  // Malformed UTF-8 must still count as content, not collapse to the empty text.
  EXPECT_NE(ComputeHash(invalidUtf8), kEmptyDigest);
}

}  // namespace
}  // namespace visagen
