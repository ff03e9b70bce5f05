// Number formats shared by the engine, the renderers and the public API.
// All are locale-independent and give the same bytes on every platform.
#pragma once

#include <cstdint>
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

// Two lower-case hexadecimal digits per byte (the %x and %02x forms).
void AppendHexBytes(std::string& out, const std::uint8_t* bytes, std::size_t count);

// Convenience forms returning a new text.
std::string FormatInt(std::int64_t value);
std::string FormatFixed(double value, int precision);

}  // namespace visagen::numeric
