// The exact decimals (the browser build's number formats) against
// std::to_chars, through which the native number formats write: a large
// table of doubles and floats of every kind, and every precision the
// library uses.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "numeric/exact_decimal.hpp"
#include "numeric/number_format.hpp"

namespace visagen::numeric {
namespace {

// The exponent in ShortestDigits belongs to the first digit, so it is moved to the last: 123456
// has exponent 5 and six digits, giving 5 - 6 + 1 = 0 and "123456e0". The sign comes in
// separately, which keeps -0.0 apart from 0.0.
std::string shortestOf(const ShortestDigits& d, bool negative) {
  // DIGITSeEXP, the exponent that of the last digit.
  std::string text;
  if (negative) {
    text += '-';
  }
  text.append(d.digits.data(), static_cast<std::size_t>(d.count));
  text += 'e';
  text += std::to_string(d.exponent - d.count + 1);
  return text;
}

// Without a precision, to_chars writes the fewest digits that read back as the same value of type
// F. Dropping the point from "1.23456e+05" leaves six digits, and the exponent becomes 5 - 6 + 1 =
// 0, the same text shortestOf builds.
template <class F>
std::string toCharsShortest(F value) {
  // to_chars' shortest digits, written as DIGITSeEXP like shortestOf.
  std::array<char, 64> buffer{};
  // The error code can be ignored because the longest scientific form of a double takes 24
  // characters, well within the 64.
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  (void)ec;
  std::string text(buffer.data(), end);
  const std::size_t e = text.find('e');
  std::string digits;
  bool negative = false;
  for (std::size_t i = 0; i < e; ++i) {
    if (text[i] == '-') {
      negative = true;
    } else if (text[i] != '.') {
      digits += text[i];
    }
  }
  // std::stoi accepts the plus sign and leading zeros, so "+05" reads as 5 and the padding of the
  // exponent can't cause a mismatch.
  const int exponent = std::stoi(text.substr(e + 1));
  std::string result;
  if (negative) {
    result += '-';
  }
  result += digits;
  result += 'e';
  result += std::to_string(exponent - static_cast<int>(digits.size()) + 1);
  return result;
}

// Holds finite values only. Its order matters to the fixed-form test, which tries every precision
// on the values at the front and just two or three on the rest.
std::vector<double> tableOfDoubles() {
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                0.1,
                                0.5,
                                2.5,
                                1e21,
                                1e22,
                                1e23,
                                123456.0,
                                1000000.0,
                                9007199254740992.0,
                                9007199254740993.0,
                                5e-324,
                                1e-323,
                                2.2250738585072009e-308,
                                2.2250738585072014e-308,
                                1.7976931348623157e308,
                                0.3,
                                2.0 / 3.0,
                                64.0,
                                200.0,
                                0.125,
                                0.375,
                                1.005,
                                2.675,
                                1e-7,
                                4.35};
  // Every power of two (the asymmetric intervals) and its neighbours.
  for (int e = -1074; e <= 1023; ++e) {
    // From 2^-1074, the smallest subnormal, to 2^1023, the largest power of two, ldexp is exact,
    // and both neighbours stay finite.
    const double p = std::ldexp(1.0, e);
    values.push_back(p);
    values.push_back(std::nextafter(p, 0.0));
    values.push_back(std::nextafter(p, INFINITY));
  }
  // Powers of ten and their neighbours, decimals of a few digits, integers,
  // halves and quarters (the ties of the fixed forms).
  for (int e = -323; e <= 308; ++e) {
    // Parsing the text gives the double nearest to the power of ten, which repeated multiplication
    // would not guarantee.
    const double p = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
    values.push_back(p);
    values.push_back(std::nextafter(p, 0.0));
    values.push_back(std::nextafter(p, INFINITY));
  }
  for (int i = -2000; i <= 2000; ++i) {
    // Eighths are exact in binary, so they make true ties: 0.125 lies exactly halfway between 0.12
    // and 0.13.
    values.push_back(i / 8.0);
    values.push_back(i / 10.0);
    // Most of these decimal halves have no exact double, so the rounding must follow the binary
    // value, not the decimal it was written as.
    values.push_back(i / 1000.0 + 0.0005);
    values.push_back(i * 1.0e6 + 0.5);
  }
  // Random bit patterns over the whole range.
  std::uint64_t state = 0x9E3779B97F4A7C15U;
  for (int i = 0; i < 200000; ++i) {
    // Unsigned arithmetic wraps modulo 2^64, and the start is fixed, so each run tests the same
    // values.
    state = state * 6364136223846793005U + 1442695040888963407U;
    const double value = std::bit_cast<double>(state);
    // Patterns whose exponent bits are all ones, about one in 2048, are infinities or NaNs and
    // have no digits to compare.
    if (std::isfinite(value)) {
      values.push_back(value);
    }
  }
  // Random values of everyday sizes, where the fixed forms are used.
  for (int i = 0; i < 50000; ++i) {
    state = state * 6364136223846793005U + 1442695040888963407U;
    // The top 53 bits divided by 2^53 give a fraction from 0 up to but not including 1, which is
    // then scaled by 2^-20 to 2^59.
    values.push_back(static_cast<double>(state >> 11U) / 9007199254740992.0 *
                     std::ldexp(1.0, static_cast<int>(state % 80) - 20));
  }
  return values;
}

TEST(ExactDecimal, ShortestAgreesWithToCharsOnDoubles) {
  std::size_t differ = 0;
  for (const double value : tableOfDoubles()) {
    const std::string own = shortestOf(ExactShortest(value), std::signbit(value));
    // A variable called std doesn't hide the namespace below, since a name before :: is looked up
    // only among namespaces and types.
    const std::string std = toCharsShortest(value);
    // Every mismatch is counted, but only the first ten are printed; hexfloat shows the exact
    // value at fault.
    if (own != std && ++differ <= 10) {
      ADD_FAILURE() << std::hexfloat << value << ": own " << own << ", to_chars " << std;
    }
  }
  EXPECT_EQ(differ, 0U);
}

TEST(ExactDecimal, ShortestAgreesWithToCharsOnFloats) {
  std::size_t differ = 0;
  std::vector<float> values;
  for (int e = -149; e <= 127; ++e) {
    const float p = std::ldexp(1.0F, e);
    // The values stay floats throughout, because the shortest digits depend on the neighbours in
    // the type: widened to double, 0.1F would need 0.10000000149011612.
    values.insert(values.end(), {p, std::nextafter(p, 0.0F), std::nextafter(p, INFINITY)});
  }
  values.insert(values.end(), {0.1F, -0.0F, 16777216.0F, std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::denorm_min(), 3.4028235e38F, 1e-45F});
  std::uint32_t state = 12345;
  for (int i = 0; i < 200000; ++i) {
    state = state * 1664525U + 1013904223U;
    const float value = std::bit_cast<float>(state);
    if (std::isfinite(value)) {
      values.push_back(value);
    }
  }
  for (const float value : values) {
    const std::string own = shortestOf(ExactShortest(value), std::signbit(value));
    const std::string std = toCharsShortest(value);
    if (own != std && ++differ <= 10) {
      ADD_FAILURE() << std::hexfloat << value << ": own " << own << ", to_chars " << std;
    }
  }
  EXPECT_EQ(differ, 0U);
}

TEST(ExactDecimal, FixedAgreesWithToChars) {
  std::size_t differ = 0;
  std::size_t checked = 0;
  const std::vector<double> values = tableOfDoubles();
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Every precision for the first values, then one in turn.
    for (int precision = 0; precision <= 17; ++precision) {
      // From index 20001 on, a value is tried at 2, 6 and its index modulo 18, so neighbouring
      // values still share out all the precisions from 0 to 17.
      if (i > 20000 && precision != static_cast<int>(i % 18) && precision != 2 && precision != 6) {
        continue;
      }
      std::string own;
      AppendExactFixed(own, values[i], precision);
      const std::string std = FormatFixed(values[i], precision);
      ++checked;
      if (own != std && ++differ <= 10) {
        ADD_FAILURE() << std::hexfloat << values[i] << " at " << precision << ": own " << own << ", to_chars " << std;
      }
    }
  }
  EXPECT_EQ(differ, 0U);
  // Guards against a table or skip rule that quietly leaves little to compare; the values up to
  // index 20000 alone give 20001 * 18 = 360018 checks.
  EXPECT_GT(checked, 500000U);
}

// The laid-out texts of the number formats, built from the exact digits.
TEST(ExactDecimal, GivesTheTextsOfTheNumberFormats) {
  std::string text;
  // The sign survives even when every digit left is zero.
  AppendExactFixed(text, -0.001, 2);
  EXPECT_EQ(text, "-0.00");
  text.clear();
  AppendExactFixed(text, 2.5, 0);
  EXPECT_EQ(text, "2");  // halfway to even
  text.clear();
  AppendExactFixed(text, 64, 6);
  EXPECT_EQ(text, "64.000000");
  const ShortestDigits tenth = ExactShortest(0.1);
  EXPECT_EQ(std::string(tenth.digits.data(), static_cast<std::size_t>(tenth.count)), "1");
  // The exponent is the power of ten of the first digit: 0.1 is 1 times 10^-1.
  EXPECT_EQ(tenth.exponent, -1);
}

}  // namespace
}  // namespace visagen::numeric
