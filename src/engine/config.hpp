// The colour configuration, its validation, the hue restriction and the
// five-colour theme the generator picks from.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "engine/color.hpp"

namespace visagen::engine {

struct LightnessRange {
  double Min = 0;  // lightness at the dark end
  double Max = 0;  // lightness at the light end

  // Min + value * (Max - Min), clamped to [0, 1].
  [[nodiscard]] double GetLightness(double value) const;

  friend bool operator==(const LightnessRange&, const LightnessRange&) = default;
};

struct ColorConfig {
  double ColorSaturation = 0;
  double GrayscaleSaturation = 0;
  LightnessRange ColorLightness;
  LightnessRange GrayscaleLightness;
  std::vector<double> Hues;        // allowed hues in degrees; empty means any hue
  std::optional<Color> BackColor;  // behind the shapes, with its own alpha; none = no background
  double IconPadding = 0;          // padding around the grid, a fraction of the icon size

  // Clamps saturations, lightness bounds and padding to [0, 1] and swaps
  // inverted ranges. Hues and BackColor are used as they are.
  void Validate();

  // The wrapped hue, or the configured hue it falls on when Hues is set.
  [[nodiscard]] double RestrictHue(double originalHue) const;

  friend bool operator==(const ColorConfig&, const ColorConfig&) = default;
};

ColorConfig DefaultColorConfig();

// Theme indexes: 0 dark grey, 1 mid colour, 2 light grey, 3 light colour, 4 dark colour.
inline constexpr std::size_t kThemeSize = 5;
using ColorTheme = std::array<Color, kThemeSize>;

ColorTheme GenerateColorTheme(double hue, const ColorConfig& config);

// Colour `index` of the theme of a hue already restricted by the
// configuration (RestrictHue), for callers that need only some of the five.
Color ThemeColor(double restrictedHue, const ColorConfig& config, std::size_t index);

// The theme colours of one configuration, made with what depends on the
// configuration alone worked out beforehand: a theme colour's saturation
// and lightness are fixed, its lightness is corrected by the hue's sector
// alone, and so the two intensities its channels lie between are one of
// kHueSectors pairs. Only where the hue puts each channel is left to work
// out per hue, once for all the colours picked. The colours are those of
// ThemeColor, bit for bit: both run the same steps of HSLToRGB.
class ThemePalette {
 public:
  ThemePalette() = default;
  explicit ThemePalette(const ColorConfig& config);

  // ThemeColor(restrictedHue, config, indexes[i]) for each i.
  [[nodiscard]] std::array<Color, 3> Pick(double restrictedHue, const std::array<std::size_t, 3>& indexes) const;
  // The same, each colour written where the caller keeps it.
  void Pick(double restrictedHue, const std::array<std::size_t, 3>& indexes, const std::array<Color*, 3>& colors) const;

 private:
  struct Entry {
    double s = 0;  // the saturation and lightness the colour keeps
    double l = 0;
    Intensities intensities;
  };
  std::array<std::array<Entry, kThemeSize>, kHueSectors> entries_{};
};

}  // namespace visagen::engine
