/*
 * Pins the exact texts of the number formats and the results of the conversions from double to
 * whole numbers. The shortest form switches between plain and exponent notation by size, the fixed
 * form rounds the exact binary value, and the conversions give a defined result even for NaN,
 * infinities and values outside int64. Expected values sit mostly at the edges where one rule
 * gives way to another.
 */
#include "numeric/number_format.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "numeric/convert.hpp"

namespace visagen::numeric {
namespace {

std::string shortest(double value) {
  std::string out;
  AppendShortest(out, value);
  return out;
}

// A separate overload, so that a float reaches AppendShortest as a float; passing it through the
// double version would bring out the digits of the widened value.
std::string shortest(float value) {
  std::string out;
  AppendShortest(out, value);
  return out;
}

TEST(ShortestForm, FollowsTheGeneralFormTable) {
  // Plain notation covers decimal exponents from -4 to 5: 0.0001 and 100000 stay plain, 0.00001
  // and 1000000 don't. The number of digits doesn't decide it, as 120000.5 has seven and stays
  // plain. Exponents carry a sign and at least two digits.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {42.0, "42"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {123456.0, "123456"},
      {1000000.0, "1e+06"},
      {1234567.0, "1.234567e+06"},
      {123456789.0, "1.23456789e+08"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.00000015, "1.5e-07"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e21, "1e+21"},
      {100000.0, "100000"},
      {120000.5, "120000.5"},
      {0.000123, "0.000123"},
      {1e100, "1e+100"},
      {-1e-300, "-1e-300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(shortest(value), text) << value;
  }
}

TEST(ShortestForm, NamesTheValuesThatAreNotNumbers) {
  EXPECT_EQ(shortest(std::nan("")), "NaN");
  // Positive infinity carries a plus sign, unlike positive finite numbers.
  EXPECT_EQ(shortest(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(shortest(-std::numeric_limits<double>::infinity()), "-Inf");
}

TEST(ShortestForm, FloatsUseTheirOwnShortestDigits) {
  EXPECT_EQ(shortest(0.1F), "0.1");  // not the 0.10000000149011612 of the widened double
  EXPECT_EQ(shortest(16777216.0F), "1.6777216e+07");
  EXPECT_EQ(shortest(-2.5F), "-2.5");
  EXPECT_EQ(shortest(std::numeric_limits<float>::infinity()), "+Inf");
}

TEST(FixedForm, RoundsTheExactBinaryValueHalfToEven) {
  EXPECT_EQ(FormatFixed(-5, 6), "-5.000000");
  EXPECT_EQ(FormatFixed(0, 6), "0.000000");
  EXPECT_EQ(FormatFixed(-0.0, 6), "-0.000000");
  EXPECT_EQ(FormatFixed(64, 2), "64.00");
  EXPECT_EQ(FormatFixed(0.5, 2), "0.50");
  // 0.125 is an exact tie and goes to the even 0.12, while the tie 0.375 goes up to 0.38 because 7
  // is odd.
  EXPECT_EQ(FormatFixed(0.125, 2), "0.12");
  EXPECT_EQ(FormatFixed(0.375, 2), "0.38");
  // Rounding up carries through every nine into the whole part.
  EXPECT_EQ(FormatFixed(0.999, 2), "1.00");
  EXPECT_EQ(FormatFixed(0.004, 2), "0.00");
  EXPECT_EQ(FormatFixed(-9223372036854775808.0, 6), "-9223372036854775808.000000");
  // Large values are written out in full, here 301 digits, so room for a typical number isn't
  // enough.
  EXPECT_EQ(FormatFixed(1e300, 0).size(), 301U);
  EXPECT_EQ(FormatFixed(std::nan(""), 6), "NaN");
  EXPECT_EQ(FormatFixed(-std::numeric_limits<double>::infinity(), 2), "-Inf");
}

TEST(IntForm, WritesSignedDecimal) {
  EXPECT_EQ(FormatInt(0), "0");
  EXPECT_EQ(FormatInt(-17), "-17");
  // The magnitude 2^63 doesn't fit in int64, so this value can't be formatted by negating it
  // first.
  EXPECT_EQ(FormatInt(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(Conversions, AreDefinedForEveryDouble) {
  // A plain cast from double to int64 is undefined for NaN and for values out of range; these
  // functions return 0 for NaN and clamp the rest to the nearer limit.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(TruncToInt64(99.9), 99);
  EXPECT_EQ(TruncToInt64(-99.9), -99);
  EXPECT_EQ(TruncToInt64(std::nan("")), 0);
  EXPECT_EQ(TruncToInt64(1e300), kMax);
  EXPECT_EQ(TruncToInt64(-1e300), kMin);
  // 2^63 is one more than kMax, and kMax itself rounds to 2^63 as a double, so a range check has
  // to treat equality as too large. At the other end -2^63 is exactly kMin and fits.
  EXPECT_EQ(TruncToInt64(9223372036854775808.0), kMax);
  EXPECT_EQ(TruncToInt64(-9223372036854775808.0), kMin);
  EXPECT_EQ(TruncToInt64(9223372036854774784.0), 9223372036854774784);  // largest double below 2^63
  EXPECT_EQ(TruncToInt64(std::numeric_limits<double>::infinity()), kMax);
  // Halves go away from zero here, 2.5 to 3 and -2.5 to -3, unlike the fixed form's half to even.
  EXPECT_EQ(RoundToInt64(2.5), 3);
  EXPECT_EQ(RoundToInt64(-2.5), -3);
  EXPECT_EQ(RoundToInt64(1.4999), 1);
  EXPECT_EQ(RoundToInt64(-0.4), 0);
}

// Rounding takes a short way below 2^52, where doubles have fractions.
TEST(Conversions, RoundToInt64IsStdRoundAtHalvesAndAroundTwoToThe52) {
  const double kTwo52 = 4503599627370496.0;
  // 0.49999999999999994 catches rounding done by adding 0.5 and cutting off: the sum itself rounds
  // to 1.0, though the answer is 0.
  for (const double v : {0.0,
                         -0.0,
                         0.5,
                         -0.5,
                         0.49999999999999994,
                         -0.49999999999999994,
                         1.5,
                         -1.5,
                         2.4999999999999996,
                         1e15 + 0.5,
                         -1e15 - 0.5,
                         kTwo52 - 0.5,
                         -(kTwo52 - 0.5),
                         kTwo52 - 1.5,
                         kTwo52,
                         -kTwo52,
                         kTwo52 + 2,
                         -kTwo52 - 2,
                         9.2233720368547748e18,
                         -9.2233720368547758e18}) {
    // The cast of std::round's result is defined only because the list stays within int64; values
    // beyond it are checked against the limits below.
    EXPECT_EQ(RoundToInt64(v), static_cast<std::int64_t>(std::round(v))) << v;
  }
  EXPECT_EQ(RoundToInt64(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(RoundToInt64(std::numeric_limits<double>::infinity()), std::numeric_limits<std::int64_t>::max());
}

// The same double as std::trunc, bit for bit: the sign of a zero kept,
// either side of 2^52 (where every double becomes whole) and of the int64
// range, and for infinities and NaN.
TEST(Conversions, TruncIsStdTruncExactly) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double cases[] = {0.0,
                          -0.0,
                          0.5,
                          -0.5,
                          0.9999999999999999,
                          -1.5,
                          2.5,
                          -123456.75,
                          4503599627370495.5,
                          -4503599627370495.5,
                          4503599627370496.0,
                          -4503599627370497.0,
                          9223372036854775808.0,
                          -1e300,
                          std::numeric_limits<double>::denorm_min(),
                          -std::numeric_limits<double>::denorm_min(),
                          kInf,
                          -kInf};
  // Compares bits because -0.0 == 0.0 is true: if -0.5 were cut to 0.0 instead of -0.0, an
  // ordinary comparison would miss it.
  const auto bits = [](double value) { return std::bit_cast<std::uint64_t>(value); };
  for (const double value : cases) {
    EXPECT_EQ(bits(Trunc(value)), bits(std::trunc(value))) << value;
  }
  // NaN is kept out of the bit comparison, since many bit patterns are NaN.
  EXPECT_TRUE(std::isnan(Trunc(std::nan(""))));
}

}  // namespace
}  // namespace visagen::numeric
