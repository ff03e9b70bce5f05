// Number formats shared by the engine, the renderers and the public API.
// All are locale-independent and give the same bytes on every platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace visagen::numeric {

// Decimal digits with a leading "-" when negative (the %d form).
void AppendInt(std::string& out, std::int64_t value);

// Fixed-point with `precision` digits after the point, correctly rounded from
// the exact binary value, halfway cases to even (the %f and %.2f forms).
// Not-a-number is written "NaN", infinities "+Inf" and "-Inf".
void AppendFixed(std::string& out, double value, int precision);

// The shortest general form (%g without precision): the fewest significant
// digits that read back as the same value, in exponent form when the decimal
// exponent is below -4 or at least 6, with "NaN", "+Inf" and "-Inf".
void AppendShortest(std::string& out, double value);
// The same with the shortest digits that read back as the same 32-bit value.
void AppendShortest(std::string& out, float value);

// The value of a hexadecimal digit (0-9, a-f, A-F), or -1 for any other byte.
inline int HexDigitValue(char c) {
  static constexpr auto kTable = [] {
    std::array<signed char, 256> table{};
    for (int i = 0; i < 256; ++i) {
      table[static_cast<std::size_t>(i)] = static_cast<signed char>(i >= '0' && i <= '9'   ? i - '0'
                                                                    : i >= 'a' && i <= 'f' ? i - 'a' + 10
                                                                    : i >= 'A' && i <= 'F' ? i - 'A' + 10
                                                                                           : -1);
    }
    return table;
  }();
  return kTable[static_cast<unsigned char>(c)];
}

// Two lower-case hexadecimal digits per byte (the %x and %02x forms), written
// at `out`, which has room for 2 * count characters; returns the end.
inline char* WriteHexBytes(char* out, const std::uint8_t* bytes, std::size_t count) {
  // Both digits of a byte at once.
  static constexpr auto kPairs = [] {
    constexpr const char* kDigits = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (std::size_t b = 0; b < 256; ++b) {
      pairs[2 * b] = kDigits[b >> 4U];
      pairs[2 * b + 1] = kDigits[b & 0x0FU];
    }
    return pairs;
  }();
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(out, &kPairs[2 * std::size_t{bytes[i]}], 2);
    out += 2;
  }
  return out;
}

// Convenience forms returning a new text.
std::string FormatInt(std::int64_t value);
std::string FormatFixed(double value, int precision);

}  // namespace visagen::numeric
