// Exact decimal forms of binary floating-point values, without the
// floating-point std::to_chars that not every standard library has (the
// browser build's does not). Used by the number formats where that is
// missing; every native test build holds them to std::to_chars.
#pragma once

#include <array>
#include <string>

namespace visagen::numeric {

// The shortest significant digits that read back as the same value, and
// the decimal exponent of the first: 0.00125 is {"125", 3, -3}. Of several
// shortest digit strings, the one nearest the value; of two as near, the
// one ending in an even digit. For finite values; zero gives {"0", 1, 0}.
struct ShortestDigits {
  std::array<char, 17> digits{};
  int count = 0;
  int exponent = 0;
};
ShortestDigits ExactShortest(double value);
// The same, reading back as the same 32-bit value.
ShortestDigits ExactShortest(float value);

// Fixed-point with `precision` (0 to 17) digits after the point, rounded
// from the exact binary value, halfway cases to even, "-" for every value
// with the sign bit (-0.001 at two digits is "-0.00"). For finite values.
void AppendExactFixed(std::string& out, double value, int precision);

}  // namespace visagen::numeric
