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

// HSLToRGB in two halves that meet in ToRGB, so that a caller making many
// colours can keep either half: what the saturation and lightness decide
// (the two intensities a channel lies between) and what the hue decides
// (where each channel lies). HSLToRGB(h, s, l) is exactly
// ToRGB(HSLIntensities(s, l), PlaceChannels(h)).
struct Intensities {
  bool grey = false;  // saturation 0: every channel is the lightness
  double l = 0;       // the clamped lightness
  double m1 = 0;      // the low intensity
  double m2 = 0;      // the high one
  double rise = 0;    // m2 - m1
};
Intensities HSLIntensities(double s, double l);

struct ChannelPlaces {
  // On an edge a channel is m1 + (m2 - m1) * t; on the plateau m2; else m1.
  enum Place : std::uint8_t { low, edge, plateau };
  std::array<double, 3> t{};
  std::array<Place, 3> place{};
};
// Red, green and blue at 6h + 2, 6h and 6h - 2 sixths of the wrapped hue.
ChannelPlaces PlaceChannels(double h);

RGB ToRGB(const Intensities& intensities, const ChannelPlaces& places);

// The lightness-correction sector of a hue (0 to 6), and the lightness
// CorrectedHSLToRGB converts for `l` in it, clamped to [0, 1].
int HueSector(double h);
double CorrectedLightness(int sector, double l);
inline constexpr int kHueSectors = 7;
Color NewColorCorrectedHSL(double h, double s, double l);
std::string RGBToHex(std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace visagen::engine
