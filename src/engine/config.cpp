/*
 * Turns a hue and a colour configuration into theme colours by two routes that must agree. The
 * direct route restricts the hue, then converts each colour from scratch through the corrected HSL
 * conversion. The palette route works out the intensities for each pair of hue sector and theme
 * colour in its constructor, so that a pick only has to place the channels for its hue. Validation
 * comes before either, since a palette keeps values computed from the configuration and does not
 * see later changes to it.
 */
#include "engine/config.hpp"

#include <cmath>
#include <utility>

#include "numeric/convert.hpp"

namespace visagen::engine {
namespace {

// Clamping comes before the swap, so bounds of 1.4 and 0.3 become 1 and 0.3, then 0.3 and 1. A NaN
// bound passes through both steps unchanged.
void validateRange(LightnessRange& range) {
  range.Min = clamp(range.Min, 0, 1);
  range.Max = clamp(range.Max, 0, 1);
  if (range.Max < range.Min) {
    std::swap(range.Min, range.Max);
  }
}

}  // namespace

double LightnessRange::GetLightness(double value) const { return clamp(Min + value * (Max - Min), 0, 1); }

ColorConfig DefaultColorConfig() {
  ColorConfig config;
  config.ColorSaturation = 0.5;
  config.GrayscaleSaturation = 0.0;
  config.ColorLightness = {0.4, 0.8};
  config.GrayscaleLightness = {0.3, 0.9};
  config.IconPadding = 0.08;
  return config;
}

void ColorConfig::Validate() {
  ColorSaturation = clamp(ColorSaturation, 0, 1);
  GrayscaleSaturation = clamp(GrayscaleSaturation, 0, 1);
  validateRange(ColorLightness);
  validateRange(GrayscaleLightness);
  IconPadding = clamp(IconPadding, 0, 1);
}

double ColorConfig::RestrictHue(double originalHue) const {
  const double hue = wrapHue(originalHue);
  if (Hues.empty()) {
    return hue;
  }
  const auto count = static_cast<std::int64_t>(Hues.size());
  // A wrapped hue lies in [0, 1], so the index is 0 to count - 1; the
  // saturating conversion and the guard keep NaN and rounding in range.
  std::int64_t index = numeric::TruncToInt64(static_cast<double>(count) * (hue * 0.999));
  if (index >= count) {
    index = count - 1;
  }
  if (index < 0) {
    index = 0;
  }
  // Degrees become turns and are wrapped again, as configured hues are not validated: -90 gives
  // -0.25, then 0.75.
  return wrapHue(Hues[static_cast<std::size_t>(index)] / 360);
}

Color ThemeColor(double restrictedHue, const ColorConfig& config, std::size_t index) {
  switch (index) {
    case 0:  // dark grey
      return NewColorCorrectedHSL(restrictedHue, config.GrayscaleSaturation, config.GrayscaleLightness.GetLightness(0));
    case 1:  // mid colour
      return NewColorCorrectedHSL(restrictedHue, config.ColorSaturation, config.ColorLightness.GetLightness(0.5));
    case 2:  // light grey
      return NewColorCorrectedHSL(restrictedHue, config.GrayscaleSaturation, config.GrayscaleLightness.GetLightness(1));
    case 3:  // light colour
      return NewColorCorrectedHSL(restrictedHue, config.ColorSaturation, config.ColorLightness.GetLightness(1));
    default:  // 4, dark colour
      return NewColorCorrectedHSL(restrictedHue, config.ColorSaturation, config.ColorLightness.GetLightness(0));
  }
}

namespace {

// The saturation and lightness of theme colour `index`, as ThemeColor takes them.
std::pair<double, double> themeHSL(const ColorConfig& config, std::size_t index) {
  // These cases must stay in step with ThemeColor's, or palette colours would differ from the
  // direct ones.
  switch (index) {
    case 0:
      return {config.GrayscaleSaturation, config.GrayscaleLightness.GetLightness(0)};
    case 1:
      return {config.ColorSaturation, config.ColorLightness.GetLightness(0.5)};
    case 2:
      return {config.GrayscaleSaturation, config.GrayscaleLightness.GetLightness(1)};
    case 3:
      return {config.ColorSaturation, config.ColorLightness.GetLightness(1)};
    default:
      return {config.ColorSaturation, config.ColorLightness.GetLightness(0)};
  }
}

}  // namespace

ThemePalette::ThemePalette(const ColorConfig& config) {
  for (std::size_t index = 0; index < kThemeSize; ++index) {
    const auto [s, l] = themeHSL(config, index);
    for (int sector = 0; sector < kHueSectors; ++sector) {
      Entry& entry = entries_[static_cast<std::size_t>(sector)][index];
      entry.s = s;
      entry.l = l;
      // Only the intensities take the corrected lightness; the entry keeps the requested one,
      // which becomes the colour's L as in NewColorCorrectedHSL.
      entry.intensities = HSLIntensities(s, CorrectedLightness(sector, l));
    }
  }
}

std::array<Color, 3> ThemePalette::Pick(double restrictedHue, const std::array<std::size_t, 3>& indexes) const {
  std::array<Color, 3> colors;
  Pick(restrictedHue, indexes, {colors.data(), &colors[1], &colors[2]});
  return colors;
}

void ThemePalette::Pick(double restrictedHue, const std::array<std::size_t, 3>& indexes,
                        const std::array<Color*, 3>& colors) const {
  // As CorrectedHSLToRGB: the sector from the hue as given, the channels' places from it wrapped.
  const auto& sector = entries_[static_cast<std::size_t>(HueSector(restrictedHue))];
  const ChannelPlaces places = PlaceChannels(restrictedHue);
  for (std::size_t i = 0; i < colors.size(); ++i) {
    // The index is not checked here and must be below kThemeSize, unlike in ThemeColor, where
    // larger ones give the dark colour.
    const Entry& entry = sector[indexes[i]];
    const RGB rgb = ToRGB(entry.intensities, places);
    *colors[i] = {restrictedHue, entry.s, entry.l, rgb.R, rgb.G, rgb.B, 255};
  }
}

ColorTheme GenerateColorTheme(double hue, const ColorConfig& config) {
  const double restricted = config.RestrictHue(hue);
  ColorTheme theme;
  for (std::size_t i = 0; i < theme.size(); ++i) {
    theme[i] = ThemeColor(restricted, config, i);
  }
  return theme;
}

}  // namespace visagen::engine
