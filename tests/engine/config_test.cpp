/*
 * Checks how a colour configuration is put in range, how it restricts a hue, and how hue and
 * configuration together make the five theme colours. A few themes are pinned as hex text. The
 * fast palette is then compared with plainThemeColor, a second implementation kept here, over the
 * hues a hash can produce, spread over threads in chunks. Hues pass through RestrictHue before
 * either side sees them, so both work on the same wrapped or listed value.
 */
#include "engine/config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/parallel.hpp"

namespace visagen::engine {
namespace {

std::vector<std::string> texts(const ColorTheme& theme) {
  std::vector<std::string> out;
  for (const Color& color : theme) {
    out.push_back(color.String());
  }
  return out;
}

TEST(ColorConfig, DefaultsPassValidationUnchanged) {
  ColorConfig config = DefaultColorConfig();
  EXPECT_EQ(config.ColorSaturation, 0.5);
  EXPECT_EQ(config.ColorLightness, (LightnessRange{0.4, 0.8}));
  EXPECT_EQ(config.GrayscaleLightness, (LightnessRange{0.3, 0.9}));
  EXPECT_EQ(config.IconPadding, 0.08);
  EXPECT_FALSE(config.BackColor);
  const ColorConfig before = config;
  config.Validate();
  EXPECT_EQ(config, before);
}

TEST(ColorConfig, ValidateClampsAndSwaps) {
  ColorConfig config = DefaultColorConfig();
  // A reversed range is put in order and its ends are clamped, so {1.5, -0.3} below becomes {0,
  // 1}.
  config.ColorLightness = {0.9, 0.2};
  config.GrayscaleLightness = {1.5, -0.3};
  config.ColorSaturation = -2;
  config.GrayscaleSaturation = 7;
  config.IconPadding = 1.3;
  // Hues are degrees and Validate leaves them alone; RestrictHue wraps them on use, 400 to 40
  // degrees and -30 to 330.
  config.Hues = {400, -30};
  config.Validate();
  EXPECT_EQ(config.ColorLightness, (LightnessRange{0.2, 0.9}));
  EXPECT_EQ(config.GrayscaleLightness, (LightnessRange{0, 1}));
  EXPECT_EQ(config.ColorSaturation, 0);
  EXPECT_EQ(config.GrayscaleSaturation, 1);
  EXPECT_EQ(config.IconPadding, 1);
  EXPECT_EQ(config.Hues, (std::vector<double>{400, -30}));
}

TEST(RestrictHue, WrapsWithoutAHueList) {
  const ColorConfig config = DefaultColorConfig();
  EXPECT_EQ(config.RestrictHue(1.25), 0.25);
  EXPECT_EQ(config.RestrictHue(-0.25), 0.75);
  // A full turn counts as hue 0, which keeps the result below 1.
  EXPECT_EQ(config.RestrictHue(1.0), 0);
}

TEST(RestrictHue, PicksFromTheHueList) {
  ColorConfig config = DefaultColorConfig();
  config.Hues = {400, -30};
  EXPECT_NEAR(config.RestrictHue(0.1), 400.0 / 360 - 1, 1e-12);
  EXPECT_NEAR(config.RestrictHue(0.9), 1 - 30.0 / 360, 1e-12);

  config.Hues = {0, 120, 240};
  // The switches fit an index of trunc(0.999 * hue * count): with three entries 0.3336 gives
  // 0.9998, still entry 0, and 0.3337 gives 1.0001, entry 1. A plain hue * count would already
  // switch at 0.33334.
  const std::pair<double, double> cases[] = {
      {0, 0}, {0.3336, 0}, {0.3337, 1.0 / 3}, {0.5, 1.0 / 3}, {0.6673, 1.0 / 3}, {0.6674, 2.0 / 3}, {0.99, 2.0 / 3}};
  for (const auto& [hue, expected] : cases) {
    EXPECT_DOUBLE_EQ(config.RestrictHue(hue), expected) << hue;
  }
  config.Hues = {360};
  EXPECT_EQ(config.RestrictHue(0.5), 0);
}

TEST(RestrictHue, NeverReachesTheLastOfAThousandHues) {
  ColorConfig config = DefaultColorConfig();
  for (int i = 0; i < 1000; ++i) {
    config.Hues.push_back(0.3 * i);  // entry i is hue 0.3 i degrees, so the index can be read back
  }
  double largest = 0;
  // Steps of 1e-5 put about a hundred samples on each entry, so none is stepped over.
  for (double hue = 0; hue < 1; hue += 1e-5) {
    largest = std::max(largest, std::round(config.RestrictHue(hue) * 360 / 0.3));
  }
  // With the factor 0.999 the scaled hue stays below 999 for hues under 1, so index 999 is out of
  // reach even for the largest double below 1, tried next.
  EXPECT_EQ(largest, 998);
  EXPECT_EQ(std::round(config.RestrictHue(std::nextafter(1.0, 0.0)) * 360 / 0.3), 998);
}

TEST(GetLightness, InterpolatesAndClamps) {
  const LightnessRange range{0.3, 0.9};
  EXPECT_EQ(range.GetLightness(0), 0.3);
  EXPECT_DOUBLE_EQ(range.GetLightness(1), 0.9);  // up to rounding: 0.3 + 0.6 is not exactly 0.9
  EXPECT_DOUBLE_EQ(range.GetLightness(0.5), 0.6);
  // 0.3 + 5 * 0.6 = 3.3 is clamped to 1; the value itself may lie outside 0..1.
  EXPECT_EQ(range.GetLightness(5), 1);
}

TEST(GenerateColorTheme, GivesFiveColoursInTheirFixedOrder) {
  const ColorConfig config = DefaultColorConfig();
  using V = std::vector<std::string>;
  // The order is dark grey, mid colour, light grey, light colour, dark colour, and selectColors
  // relies on these indices. The first follows from lightness 0.3 at hue 0: corrected 0.3 * 0.55 *
  // 2 = 0.33, times 255 = 84.15, byte 84 or hex 54.
  EXPECT_EQ(texts(GenerateColorTheme(0, config)), (V{"#545454", "#d17575", "#e8e8e8", "#e8baba", "#a83838"}));
  // Hue 1 lands in sector 6, whose corrector equals that of sector 0, and its fraction is 0, so
  // the bytes agree.
  EXPECT_EQ(texts(GenerateColorTheme(1.0, config)), texts(GenerateColorTheme(0, config)));
  EXPECT_EQ(texts(GenerateColorTheme(0.25, config)), (V{"#4c4c4c", "#99cc66", "#e5e5e5", "#cce5b2", "#669932"}));
  EXPECT_EQ(texts(GenerateColorTheme(0.5, config)), (V{"#464646", "#59c7c7", "#e3e3e3", "#ace3e3", "#2e8c8c"}));
  EXPECT_EQ(texts(GenerateColorTheme(2.0 / 3, config)), (V{"#5b5b5b", "#8484d6", "#eaeaea", "#c1c1ea", "#3d3db7"}));
}

TEST(GenerateColorTheme, KeepsTheUncorrectedLightnessInEachColour) {
  const ColorTheme theme = GenerateColorTheme(0, DefaultColorConfig());
  // L holds the lightness before the sector correction, here the plain 0.3 although the bytes are
  // made from 0.33.
  EXPECT_EQ(theme[0].L, 0.3);
  EXPECT_DOUBLE_EQ(theme[1].L, 0.6);
  EXPECT_DOUBLE_EQ(theme[2].L, 0.9);
  EXPECT_EQ(theme[3].L, 0.8);
  EXPECT_EQ(theme[4].L, 0.4);
  for (const Color& color : theme) {
    EXPECT_EQ(color.A, 255);
  }
}

// The theme colour as the conversion is defined, step by step with plain
// branches, sharing no code with the library's: the oracle for the palette.
Color plainThemeColor(double hue, const ColorConfig& config, std::size_t index) {
  const auto clamp01 = [](double v) { return v < 0 ? 0 : v > 1 ? 1 : v; };
  const auto lightness = [&](const LightnessRange& range, double value) {
    return clamp01(range.Min + value * (range.Max - range.Min));
  };
  const bool grey = index == 0 || index == 2;
  const double s = grey ? config.GrayscaleSaturation : config.ColorSaturation;
  const double values[] = {0, 0.5, 1, 1, 0};
  const double l = lightness(grey ? config.GrayscaleLightness : config.ColorLightness, values[index]);
  const double correctors[] = {0.55, 0.5, 0.5, 0.46, 0.6, 0.55, 0.55};
  // Sectors are centred on multiples of 60 degrees: hue 0.5 gives trunc(3.5) = 3, and hues from
  // 0.9167 up give 6. The table needs that seventh entry for the last half sector before the wrap.
  const double corrector = correctors[static_cast<int>(std::trunc(hue * 6 + 0.5)) % 7];
  // The correction is two straight lines meeting at the corrector for l = 0.5; it maps 0 to 0 and
  // 1 to 1, so black and white stay put.
  double cl = l < 0.5 ? l * corrector * 2 : corrector + (l - 0.5) * (1 - corrector) * 2;
  cl = clamp01(cl);
  double h = hue - std::trunc(hue);
  if (h < 0) {
    h += 1;
  }
  const double sat = clamp01(s);
  const auto byte = [](double intensity) {
    const double scaled = intensity * 255 < 0 ? 0 : intensity * 255 > 255 ? 255 : intensity * 255;
    return static_cast<std::uint8_t>(scaled);
  };
  // Hue, saturation and lightness go in as requested, before wrapping, clamping or correction;
  // only the bytes use the adjusted values.
  Color color{hue, s, l, 0, 0, 0, 255};
  if (sat == 0) {
    color.R = color.G = color.B = byte(cl);
    return color;
  }
  const double m2 = cl <= 0.5 ? cl * (sat + 1) : cl + sat - cl * sat;
  const double m1 = (cl + cl) - m2;
  // Takes the hue in sixths of a turn, shifted per channel: rising over 0..1, full over 1..3,
  // falling over 3..4, low beyond. For hue 0.5 red gets x = 5 and m1, green x = 3 and m2, blue x =
  // 1 and m2, which is cyan.
  const auto channel = [&](double x) {
    if (x < 0) {
      x += 6;
    } else if (x > 6) {
      x -= 6;
    }
    if (x < 1) {
      return m1 + (m2 - m1) * x;
    }
    if (x < 3) {
      return m2;
    }
    if (x < 4) {
      return m1 + (m2 - m1) * (4 - x);
    }
    return m1;
  };
  color.R = byte(channel(6 * h + 2));
  color.G = byte(channel(6 * h));
  color.B = byte(channel(6 * h - 2));
  return color;
}

// Every hue a hash can give: its last seven digits over 0xFFFFFFF.
constexpr std::uint32_t kHashHues = 0x10000000;

// Counts the hues, every `stride`-th of kHashHues, for which the palette of
// `config` differs from the oracle in any of the five theme colours.
std::uint64_t paletteMismatches(const ColorConfig& config, std::uint32_t stride) {
  // One palette serves all the threads, so Pick must stay free of unsynchronised writes to it.
  const ThemePalette palette(config);
  constexpr std::uint32_t kChunk = 1U << 16U;
  std::atomic<std::uint64_t> mismatches{0};
  // hardware_concurrency may return 0 when the count is unknown, hence the minimum of one thread.
  // The lambda borrows locals by reference, so ParallelFor must not return before its last chunk
  // is done.
  testing::ParallelFor(kHashHues / kChunk, std::max(1U, std::thread::hardware_concurrency()), [&](std::size_t chunk) {
    std::uint64_t found = 0;
    const auto first = static_cast<std::uint32_t>(chunk) * kChunk;
    // Starts at the first multiple of stride inside the chunk, so the sample does not depend on
    // the chunk size. For stride 97 and first 65536 the remainder is 61, and the start is 65536 +
    // 36 = 65572 = 97 * 676. The outer % keeps a first that is already a multiple.
    for (std::uint32_t digits = first + (stride - first % stride) % stride; digits < first + kChunk; digits += stride) {
      const double hue = config.RestrictHue(digits / 268435455.0);
      const std::array<Color, 3> low = palette.Pick(hue, {0, 1, 2});
      // Pick takes three indices at a time, so five colours need two calls; the last 0 is filler
      // and is not compared.
      const std::array<Color, 3> high = palette.Pick(hue, {3, 4, 0});
      const Color picked[] = {low[0], low[1], low[2], high[0], high[1]};
      for (std::size_t index = 0; index < kThemeSize; ++index) {
        // Each differing colour adds 1, so a single hue can add up to five.
        found += picked[index] == plainThemeColor(hue, config, index) ? 0 : 1;
      }
    }
    mismatches += found;
  });
  return mismatches;
}

TEST(ThemePalette, MakesTheColoursOfTheDefinitionForEveryHashHue) {
  // Under the sanitizers, which look for memory and thread faults that a
  // sample shows as well, every 97th hue: all of them take minutes there.
  EXPECT_EQ(paletteMismatches(DefaultColorConfig(), VISAGEN_SANITIZED ? 97 : 1), 0U);
}

TEST(ThemePalette, MakesTheColoursOfTheDefinitionUnderOtherConfigurations) {
  ColorConfig tinted = DefaultColorConfig();
  tinted.GrayscaleSaturation = 0.15;  // greys through the coloured path
  tinted.ColorSaturation = 1;
  tinted.ColorLightness = {0.05, 0.97};
  ColorConfig flat = DefaultColorConfig();
  flat.ColorSaturation = 0;  // every colour grey
  flat.GrayscaleLightness = {0, 1};
  ColorConfig listed = DefaultColorConfig();
  // The sector changes at 30, 90, 150, 210, 270 and 330 degrees, so these entries sit on or close
  // to the borders, where a wrong sector choice would show. The last three test the wrap at a full
  // turn.
  listed.Hues = {0, 29.9, 30, 90, 150.5, 210, 270, 330, 359.99, -30, 400};
  // Taken by value because Validate changes the configuration in place.
  for (ColorConfig config : {tinted, flat, listed}) {
    config.Validate();
    EXPECT_EQ(paletteMismatches(config, 97), 0U);
  }
}

TEST(ThemePalette, PicksTheThemeColoursByIndex) {
  const ColorConfig config = DefaultColorConfig();
  const ThemePalette palette(config);
  for (const double hue : {0.0, 0.25, 0.5, 2.0 / 3, 0.95}) {
    const ColorTheme theme = GenerateColorTheme(hue, config);
    // Indices may repeat and come in any order, as they do when two groups of an icon share a
    // colour.
    const std::array<Color, 3> picked = palette.Pick(hue, {4, 2, 4});
    EXPECT_EQ(picked[0], theme[4]) << hue;
    EXPECT_EQ(picked[1], theme[2]) << hue;
    EXPECT_EQ(picked[2], theme[4]) << hue;
  }
}

}  // namespace
}  // namespace visagen::engine
