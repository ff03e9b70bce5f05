#include "engine/config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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
  config.ColorLightness = {0.9, 0.2};
  config.GrayscaleLightness = {1.5, -0.3};
  config.ColorSaturation = -2;
  config.GrayscaleSaturation = 7;
  config.IconPadding = 1.3;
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
  EXPECT_EQ(config.RestrictHue(1.0), 0);
}

TEST(RestrictHue, PicksFromTheHueList) {
  ColorConfig config = DefaultColorConfig();
  config.Hues = {400, -30};
  EXPECT_NEAR(config.RestrictHue(0.1), 400.0 / 360 - 1, 1e-12);
  EXPECT_NEAR(config.RestrictHue(0.9), 1 - 30.0 / 360, 1e-12);

  config.Hues = {0, 120, 240};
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
  for (double hue = 0; hue < 1; hue += 1e-5) {
    largest = std::max(largest, std::round(config.RestrictHue(hue) * 360 / 0.3));
  }
  EXPECT_EQ(largest, 998);
  EXPECT_EQ(std::round(config.RestrictHue(std::nextafter(1.0, 0.0)) * 360 / 0.3), 998);
}

TEST(GetLightness, InterpolatesAndClamps) {
  const LightnessRange range{0.3, 0.9};
  EXPECT_EQ(range.GetLightness(0), 0.3);
  EXPECT_DOUBLE_EQ(range.GetLightness(1), 0.9);  // up to rounding: 0.3 + 0.6 is not exactly 0.9
  EXPECT_DOUBLE_EQ(range.GetLightness(0.5), 0.6);
  EXPECT_EQ(range.GetLightness(5), 1);
}

TEST(GenerateColorTheme, GivesFiveColoursInTheirFixedOrder) {
  const ColorConfig config = DefaultColorConfig();
  using V = std::vector<std::string>;
  EXPECT_EQ(texts(GenerateColorTheme(0, config)), (V{"#545454", "#d17575", "#e8e8e8", "#e8baba", "#a83838"}));
  EXPECT_EQ(texts(GenerateColorTheme(1.0, config)), texts(GenerateColorTheme(0, config)));
  EXPECT_EQ(texts(GenerateColorTheme(0.25, config)), (V{"#4c4c4c", "#99cc66", "#e5e5e5", "#cce5b2", "#669932"}));
  EXPECT_EQ(texts(GenerateColorTheme(0.5, config)), (V{"#464646", "#59c7c7", "#e3e3e3", "#ace3e3", "#2e8c8c"}));
  EXPECT_EQ(texts(GenerateColorTheme(2.0 / 3, config)), (V{"#5b5b5b", "#8484d6", "#eaeaea", "#c1c1ea", "#3d3db7"}));
}

TEST(GenerateColorTheme, KeepsTheUncorrectedLightnessInEachColour) {
  const ColorTheme theme = GenerateColorTheme(0, DefaultColorConfig());
  EXPECT_EQ(theme[0].L, 0.3);
  EXPECT_DOUBLE_EQ(theme[1].L, 0.6);
  EXPECT_DOUBLE_EQ(theme[2].L, 0.9);
  EXPECT_EQ(theme[3].L, 0.8);
  EXPECT_EQ(theme[4].L, 0.4);
  for (const Color& color : theme) {
    EXPECT_EQ(color.A, 255);
  }
}

}  // namespace
}  // namespace visagen::engine
