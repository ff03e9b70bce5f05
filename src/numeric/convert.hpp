// Float-to-integer conversions that are defined for every input.
//
// A plain static_cast from a double outside the int64 range (or from NaN) is
// undefined behaviour. These saturate instead: NaN gives 0, values beyond the
// range give its nearest end. Inside the range they equal the plain cast.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace visagen::numeric {

// 2^63 as a double: the first value above the int64 range.
inline constexpr double kTwoPow63 = 9223372036854775808.0;

// Truncation toward zero.
constexpr std::int64_t TruncToInt64(double value) noexcept {
  if (!(value == value)) {
    return 0;
  }
  if (value >= kTwoPow63) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (value < -kTwoPow63) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(value);
}

// std::trunc, exactly, in a few instructions where the target has no
// rounding instruction: below 2^52 the integer conversion truncates exactly
// and the sign is put back for -0; from 2^52 on every double is whole.
inline double Trunc(double value) noexcept {
  if (std::fabs(value) < 4503599627370496.0) {
    return std::copysign(static_cast<double>(static_cast<std::int64_t>(value)), value);
  }
  return value;  // whole, infinite or NaN
}

// Rounding to the nearest integer, halves away from zero (std::round).
// Below 2^52 the conversion truncates exactly and so does the subtraction
// of its result, which leaves the fraction whose half decides: the same as
// std::round without the call. From 2^52 on every double is whole.
inline std::int64_t RoundToInt64(double value) noexcept {
  if (std::fabs(value) < 4503599627370496.0) {
    const auto whole = static_cast<std::int64_t>(value);
    const double fraction = value - static_cast<double>(whole);
    return whole + (fraction >= 0.5 ? 1 : 0) - (fraction <= -0.5 ? 1 : 0);
  }
  return TruncToInt64(value);  // whole, infinite or NaN: saturating, NaN gives 0
}

}  // namespace visagen::numeric
