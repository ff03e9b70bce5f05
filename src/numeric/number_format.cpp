/*
 * Turns integers and floating-point values into text appended to a caller's string, leaving what
 * the string already holds in place. Both floating-point paths first deal with NaN and the
 * infinities, so the digit code below them sees finite values only. The shortest form works in two
 * steps: one of two build-time variants obtains sign, digits and decimal exponent, then a shared
 * layout step chooses plain or exponent notation. The Format functions wrap the appending ones
 * around a fresh string.
 */
#include "numeric/number_format.hpp"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <system_error>

#include "numeric/exact_decimal.hpp"

// Floating-point std::to_chars where the standard library has it (exact and
// fast); elsewhere (the browser build's) the exact decimals of
// exact_decimal.hpp, which give the same text.
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
#define VISAGEN_FLOAT_TO_CHARS 1
#else
#define VISAGEN_FLOAT_TO_CHARS 0
#endif

namespace visagen::numeric {
namespace {

// True means the text is already written and the caller must stop. A NaN's sign is dropped.
bool AppendNonFinite(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return true;
  }
  return false;
}

// Lays out the digits d1..dn with decimal exponent e of d1 in the %g rules.
void AppendGeneral(std::string& out, bool negative, const char* digits, int count, int exponent) {
  if (negative) {
    out += '-';
  }
  // With digits "1", exponent 5 gives "100000" and 6 gives "1e+06"; -4 gives "0.0001" and -5 gives
  // "1e-05".
  if (exponent < -4 || exponent >= 6) {
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits + 1, static_cast<std::size_t>(count - 1));
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    // Pads the exponent to two digits; three-digit exponents pass unchanged.
    if (magnitude < 10) {
      out += '0';
    }
    AppendInt(out, magnitude);
    return;
  }
  if (exponent >= 0) {
    const int integerDigits = exponent + 1;
    // Digits carry no trailing zeros, so 1200 arrives as "12" with exponent 3 and needs two zeros
    // restored.
    if (count <= integerDigits) {
      out.append(digits, static_cast<std::size_t>(count));
      out.append(static_cast<std::size_t>(integerDigits - count), '0');
    } else {
      out.append(digits, static_cast<std::size_t>(integerDigits));
      out += '.';
      out.append(digits + integerDigits, static_cast<std::size_t>(count - integerDigits));
    }
    return;
  }
  out += "0.";
  // 0.00125 has exponent -3, hence two zeros before "125".
  out.append(static_cast<std::size_t>(-exponent - 1), '0');
  out.append(digits, static_cast<std::size_t>(count));
}

#if VISAGEN_FLOAT_TO_CHARS
// std::to_chars in scientific form without precision yields the shortest
// round-trip digits as "[-]d[.ddd]e(+|-)xx"; this splits that text.
template <class F>
void AppendShortestOf(std::string& out, F value) {
  if (AppendNonFinite(out, static_cast<double>(value))) {
    return;
  }
  std::array<char, 64> buffer{};
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  assert(ec == std::errc());
  (void)ec;

  const char* p = buffer.data();
  const bool negative = *p == '-';
  if (negative) {
    ++p;
  }
  std::array<char, 32> digits{};
  int count = 0;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') {
      digits[static_cast<std::size_t>(count++)] = *p;
    }
  }
  int exponent = 0;
  if (p != end) {
    ++p;  // 'e'
    const bool negativeExponent = *p == '-';
    // std::from_chars rejects a leading '+', so the sign is skipped here and applied afterwards.
    ++p;  // sign
    std::from_chars(p, end, exponent);
    if (negativeExponent) {
      exponent = -exponent;
    }
  }
  AppendGeneral(out, negative, digits.data(), count, exponent);
}

#else
template <class F>
void AppendShortestOf(std::string& out, F value) {
  if (AppendNonFinite(out, static_cast<double>(value))) {
    return;
  }
  const ShortestDigits shortest = ExactShortest(value);
  // ExactShortest returns no sign; signbit also catches negative zero, which gives "-0".
  AppendGeneral(out, std::signbit(value), shortest.digits.data(), shortest.count, shortest.exponent);
}
#endif

}  // namespace

void AppendInt(std::string& out, std::int64_t value) {
  // The longest value, the int64 minimum, takes 20 characters.
  std::array<char, 24> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  (void)ec;
  out.append(buffer.data(), end);
}

void AppendFixed(std::string& out, double value, int precision) {
  if (AppendNonFinite(out, value)) {
    return;
  }
#if VISAGEN_FLOAT_TO_CHARS
  // Large enough for any double in fixed notation with up to 17 decimals:
  // 309 integer digits, sign, point and decimals.
  constexpr std::size_t kFixedBufferSize = 400;
  std::array<char, kFixedBufferSize> buffer{};
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, precision);
  assert(ec == std::errc());
  (void)ec;
  out.append(buffer.data(), end);
#else
  AppendExactFixed(out, value, precision);
#endif
}

void AppendShortest(std::string& out, double value) { AppendShortestOf(out, value); }

// Staying in float matters: 0.1f gives "0.1", whereas widened to double it would need many more
// digits to read back.
void AppendShortest(std::string& out, float value) { AppendShortestOf(out, value); }

std::string FormatInt(std::int64_t value) {
  std::string out;
  AppendInt(out, value);
  return out;
}

std::string FormatFixed(double value, int precision) {
  std::string out;
  AppendFixed(out, value, precision);
  return out;
}

}  // namespace visagen::numeric
