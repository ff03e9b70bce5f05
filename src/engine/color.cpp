#include "engine/color.hpp"

#include <array>
#include <cmath>

#include "numeric/convert.hpp"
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
  const double sector = numeric::Trunc(h * 6 + 0.5);
  if (sector >= 0 && sector < 7) {  // every wrapped hue: the remainder is the sector itself
    return static_cast<int>(sector);
  }
  const double index = std::fmod(sector, 7.0);  // exact, dividend's sign
  if (index >= 0) {
    return static_cast<int>(index);
  }
  // Hues of -0.25 or less, which no caller passes, wrap into the table; NaN goes to red.
  return index < 0 ? static_cast<int>(index + 7) : 0;
}

}  // namespace

double wrapHue(double hue) {
  double wrapped = hue - numeric::Trunc(hue);
  if (wrapped < 0) {
    wrapped += 1;
  }
  return wrapped;
}

double hueToRGB(double m1, double m2, double h) {
  // Every candidate is computed and one selected: the same numbers as
  // branching on h, without mispredicting for every other hue.
  h = h < 0 ? h + 6 : h;
  h = h > 6 ? h - 6 : h;  // never after adding 6, which leaves h at most 6
  const double rising = m1 + (m2 - m1) * h;
  const double falling = m1 + (m2 - m1) * (4 - h);
  const double upper = h < 4 ? falling : m1;
  const double middle = h < 3 ? m2 : upper;
  return h < 1 ? rising : middle;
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
  std::array<char, kMaxTextSize> text{};
  return {text.data(), WriteString(text)};
}

std::size_t Color::WriteString(std::array<char, kMaxTextSize>& out) const {
  const std::array<std::uint8_t, 4> bytes = {R, G, B, A};
  out[0] = '#';
  return static_cast<std::size_t>(numeric::WriteHexBytes(out.data() + 1, bytes.data(), A == 255 ? 3 : 4) - out.data());
}

}  // namespace visagen::engine
