#include "engine/color.hpp"

#include <array>
#include <cmath>

#include "numeric/convert.hpp"
#include "numeric/number_format.hpp"

namespace visagen::engine {
namespace {

// Lightness at the centre of each hue sector (red, yellow, green, cyan, blue,
// magenta, red again): evens out how bright the hues look.
constexpr std::array<double, kHueSectors> kCorrectors = {0.55, 0.5, 0.5, 0.46, 0.6, 0.55, 0.55};

// Multiply by 255, clamp, truncate: only an intensity of exactly 1 gives 255.
// A NaN intensity (from NaN inputs) gives 0 rather than an undefined cast.
// Written as two selections, which compilers make a maximum and a minimum
// without a branch: 0 < scaled fails for NaN, as the clamp and the test
// for NaN after it would give 0.
std::uint8_t channelByte(double intensity) {
  const double scaled = intensity * 255;
  const double above = 0 < scaled ? scaled : 0;
  return static_cast<std::uint8_t>(above < 255 ? above : 255);
}

// Where hueToRGB puts a hue in sixths of a turn, after its single wrap:
// the rising edge below 1, the plateau below 3, the falling edge below 4,
// low from there on (and for NaN, which no comparison holds for).
struct Placed {
  ChannelPlaces::Place place;
  double t;  // the edge's parameter: h rising, 4 - h falling
};

Placed placeOf(double h) {
  h = h < 0 ? h + 6 : h;
  h = h > 6 ? h - 6 : h;  // never after adding 6, which leaves h at most 6
  // Selected, not branched on: hues come in no predictable order.
  const double t = h < 1 ? h : 4 - h;
  const auto upper = h < 4 ? ChannelPlaces::edge : ChannelPlaces::low;
  const auto middle = h < 3 ? ChannelPlaces::plateau : upper;
  return {h < 1 ? ChannelPlaces::edge : middle, t};
}

// m1 + (m2 - m1) * t on an edge, m2 on the plateau, m1 low: picked by
// index, without a branch.
double intensityAt(double m1, double m2, double rise, ChannelPlaces::Place place, double t) {
  const std::array<double, 3> values = {m1, m1 + rise * t, m2};  // in the order of Place
  return values[place];
}

}  // namespace

int HueSector(double h) {
  const double sector = numeric::Trunc(h * 6 + 0.5);
  if (sector >= 0 && sector < kHueSectors) {  // every wrapped hue: the remainder is the sector itself
    return static_cast<int>(sector);
  }
  const double index = std::fmod(sector, 7.0);  // exact, dividend's sign
  if (index >= 0) {
    return static_cast<int>(index);
  }
  // Hues of -0.25 or less, which no caller passes, wrap into the table; NaN goes to red.
  return index < 0 ? static_cast<int>(index + 7) : 0;
}

double CorrectedLightness(int sector, double l) {
  const double corrector = kCorrectors[static_cast<std::size_t>(sector)];
  const double corrected = l < 0.5 ? l * corrector * 2 : corrector + (l - 0.5) * (1 - corrector) * 2;
  return clamp(corrected, 0, 1);
}

double wrapHue(double hue) {
  double wrapped = hue - numeric::Trunc(hue);
  if (wrapped < 0) {
    wrapped += 1;
  }
  return wrapped;
}

double hueToRGB(double m1, double m2, double h) {
  const Placed at = placeOf(h);
  return intensityAt(m1, m2, m2 - m1, at.place, at.t);
}

Intensities HSLIntensities(double s, double l) {
  s = clamp(s, 0, 1);
  l = clamp(l, 0, 1);
  Intensities in;
  in.l = l;
  if (s == 0) {
    in.grey = true;
    return in;
  }
  in.m2 = l <= 0.5 ? l * (s + 1) : l + s - l * s;
  in.m1 = (l + l) - in.m2;
  in.rise = in.m2 - in.m1;
  return in;
}

ChannelPlaces PlaceChannels(double h) {
  h = wrapHue(h);
  const std::array<double, 3> sixths = {6 * h + 2, 6 * h, 6 * h - 2};
  ChannelPlaces places;
  for (std::size_t c = 0; c < sixths.size(); ++c) {
    const Placed at = placeOf(sixths[c]);
    places.place[c] = at.place;
    places.t[c] = at.t;
  }
  return places;
}

RGB ToRGB(const Intensities& in, const ChannelPlaces& places) {
  if (in.grey) {
    const std::uint8_t v = channelByte(in.l);
    return {v, v, v};
  }
  const auto channel = [&](std::size_t c) {
    return channelByte(intensityAt(in.m1, in.m2, in.rise, places.place[c], places.t[c]));
  };
  return {channel(0), channel(1), channel(2)};
}

RGB HSLToRGB(double h, double s, double l) { return ToRGB(HSLIntensities(s, l), PlaceChannels(h)); }

RGB CorrectedHSLToRGB(double h, double s, double l) {
  // The sector comes from the hue as passed, the channels from it wrapped.
  return HSLToRGB(h, s, CorrectedLightness(HueSector(h), l));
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
