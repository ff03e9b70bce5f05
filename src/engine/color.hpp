// Colours: HSL to RGB bytes, plainly and with the per-hue lightness
// correction, and the colour text that travels to the renderers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace visagen::engine {

struct Color {
  double H = 0;  // hue, 0 to 1
  double S = 0;  // saturation, 0 to 1
  double L = 0;  // requested lightness, 0 to 1 (before correction)
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;
  std::uint8_t A = 0;  // 255 = opaque

  // "#rrggbb", or "#rrggbbaa" when A is not 255.
  [[nodiscard]] std::string String() const;
  // The same text written into `out`, without allocating; returns its length.
  static constexpr std::size_t kMaxTextSize = 9;
  std::size_t WriteString(std::array<char, kMaxTextSize>& out) const;

  friend bool operator==(const Color&, const Color&) = default;
};

struct RGB {
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;

  friend bool operator==(const RGB&, const RGB&) = default;
};

// min below min, max above max, otherwise value (so NaN passes unchanged).
inline double clamp(double value, double min, double max) {
  if (value < min) {
    return min;
  }
  if (value > max) {
    return max;
  }
  return value;
}

// The hue minus its integer part, plus 1 when that is negative.
double wrapHue(double hue);

// Channel intensity for a hue in sixths of a turn.
double hueToRGB(double m1, double m2, double h);

RGB HSLToRGB(double h, double s, double l);
RGB CorrectedHSLToRGB(double h, double s, double l);
Color NewColorCorrectedHSL(double h, double s, double l);
std::string RGBToHex(std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace visagen::engine
