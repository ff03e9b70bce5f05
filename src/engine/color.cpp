#include "engine/color.hpp"

#include <array>
#include <cmath>

#include "numeric/number_format.hpp"

namespace visagen::engine {
namespace {

// Lightness at the centre of each hue sector (red, yellow, green, cyan, blue,
// magenta, red again): evens out how bright the hues look.
constexpr std::array<double, 7> kCorrectors = {0.55, 0.5, 0.5, 0.46, 0.6, 0.55, 0.55};

// Multiply by 255, clamp, truncate: only an intensity of exactly 1 gives 255.
// A NaN intensity (from NaN inputs) gives 0 rather than an undefined cast.
std::uint8_t channelByte(double intensity) {
  const double scaled = clamp(intensity * 255, 0, 255);
  if (!(scaled >= 0)) {
    return 0;
  }
  return static_cast<std::uint8_t>(scaled);
}

int hueIndex(double h) {
  const double index = std::fmod(std::trunc(h * 6 + 0.5), 7.0);  // exact, dividend's sign
  if (index >= 0) {
    return static_cast<int>(index);
  }
  // Hues of -0.25 or less, which no caller passes, wrap into the table; NaN goes to red.
  return index < 0 ? static_cast<int>(index + 7) : 0;
}

}  // namespace

double clamp(double value, double min, double max) {
  if (value < min) {
    return min;
  }
  if (value > max) {
    return max;
  }
  return value;
}

double wrapHue(double hue) {
  double wrapped = hue - std::trunc(hue);
  if (wrapped < 0) {
    wrapped += 1;
  }
  return wrapped;
}

double hueToRGB(double m1, double m2, double h) {
  if (h < 0) {
    h += 6;
  } else if (h > 6) {
    h -= 6;
  }
  if (h < 1) {
    return m1 + (m2 - m1) * h;
  }
  if (h < 3) {
    return m2;
  }
  if (h < 4) {
    return m1 + (m2 - m1) * (4 - h);
  }
  return m1;
}

RGB HSLToRGB(double h, double s, double l) {
  h = wrapHue(h);
  s = clamp(s, 0, 1);
  l = clamp(l, 0, 1);
  if (s == 0) {
    const std::uint8_t v = channelByte(l);
    return {v, v, v};
  }
  const double m2 = l <= 0.5 ? l * (s + 1) : l + s - l * s;
  const double m1 = (l + l) - m2;
  return {channelByte(hueToRGB(m1, m2, 6 * h + 2)), channelByte(hueToRGB(m1, m2, 6 * h)),
          channelByte(hueToRGB(m1, m2, 6 * h - 2))};
}

RGB CorrectedHSLToRGB(double h, double s, double l) {
  const double corrector = kCorrectors[static_cast<std::size_t>(hueIndex(h))];
  const double corrected = l < 0.5 ? l * corrector * 2 : corrector + (l - 0.5) * (1 - corrector) * 2;
  return HSLToRGB(h, s, clamp(corrected, 0, 1));
}

Color NewColorCorrectedHSL(double h, double s, double l) {
  const RGB rgb = CorrectedHSLToRGB(h, s, l);
  return {h, s, l, rgb.R, rgb.G, rgb.B, 255};
}

std::string RGBToHex(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const std::array<std::uint8_t, 3> bytes = {r, g, b};
  std::string text(7, '#');
  numeric::WriteHexBytes(text.data() + 1, bytes.data(), bytes.size());
  return text;
}

std::string Color::String() const {
  if (A == 255) {
    return RGBToHex(R, G, B);
  }
  const std::array<std::uint8_t, 4> bytes = {R, G, B, A};
  std::string text(9, '#');
  numeric::WriteHexBytes(text.data() + 1, bytes.data(), bytes.size());
  return text;
}

}  // namespace visagen::engine
