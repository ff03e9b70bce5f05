/*
 * Checks the conversion from hue, saturation and lightness to colour bytes, plain and with
 * lightness corrected per hue sector, along with the hex text and clamp helpers. Expected bytes
 * are literals compared exactly. A changed rounding rule or order of floating-point steps can
 * therefore show as a byte that is off by one.
 */
#include "engine/color.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace visagen::engine {
namespace {

struct Case {
  double h, s, l;
  RGB rgb;
};

TEST(HSLToRGB, ConvertsWithTruncatedBytes) {
  // Bytes are cut, not rounded: for 0, 0.5, 0.5 the low intensity is 0.25, and 0.25 * 255 = 63.75
  // gives 63. Hues wrap, so -0.25 and 1.75 act as 0.75; saturation and lightness clamp to 0..1.
  const Case cases[] = {
      {0, 0.5, 0.5, {191, 63, 63}},  {1, 0.5, 0.5, {191, 63, 63}},   {0.3, 0, 0.5, {127, 127, 127}},
      {0.9, 0, 1, {255, 255, 255}},  {0.75, 1, 0.5, {127, 0, 255}},  {-0.25, 1, 0.5, {127, 0, 255}},
      {1.75, 1, 0.5, {127, 0, 255}}, {0, 1.7, 0.5, {255, 0, 0}},     {0.4, -1, 0.5, {127, 127, 127}},
      {0.4, 0.5, -0.2, {0, 0, 0}},   {0.4, 0.5, 3, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HSLToRGB(c.h, c.s, c.l), c.rgb) << c.h << " " << c.s << " " << c.l;
  }
}

TEST(HSLToRGB, GivesDefinedBytesForNaN) {
  EXPECT_EQ(HSLToRGB(0.2, 0.5, std::nan("")), (RGB{0, 0, 0}));               // NaN intensities give 0
  EXPECT_EQ(HSLToRGB(std::nan(""), 0.5, 0.5), (RGB{63, 63, 63}));            // no hue edge: m1 everywhere
  EXPECT_EQ(CorrectedHSLToRGB(std::nan(""), 0, 0.5), (RGB{140, 140, 140}));  // red sector
}

TEST(CorrectedHSLToRGB, EvensLightnessPerHueSector) {
  // In the 0.6 row the corrected lightness is 0.6, and the low intensity lands just under 0.4 in
  // doubles, hence 101 and not 102.
  const Case cases[] = {
      {0, 0, 0.3, {84, 84, 84}},         // sector 0: 0.33
      {0.5, 0, 0.3, {70, 70, 70}},       // sector 3: 0.276
      {0.6, 0.5, 0.5, {101, 142, 204}},  // sector 4: the corrector itself
      {0.95, 0.5, 0.5, {197, 82, 117}},  // sector 6, like sector 0
      {0.6, 0.5, 0, {0, 0, 0}},         {0.6, 0.5, 1, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CorrectedHSLToRGB(c.h, c.s, c.l), c.rgb) << c.h << " " << c.s << " " << c.l;
  }
}

TEST(NewColorCorrectedHSL, KeepsTheRequestedLightness) {
  // The bytes come from the corrected lightness 0.55 + 0.1 * 0.45 * 2 = 0.64, while the L field
  // keeps 0.6.
  const Color color = NewColorCorrectedHSL(0, 0.5, 0.6);
  EXPECT_EQ(color, (Color{0, 0.5, 0.6, 209, 117, 117, 255}));
}

TEST(ColorString, WritesAlphaOnlyWhenNotOpaque) {
  EXPECT_EQ((Color{0, 0, 0, 255, 0, 16, 255}).String(), "#ff0010");
  EXPECT_EQ((Color{0, 0, 0, 255, 0, 16, 128}).String(), "#ff001080");
  EXPECT_EQ(RGBToHex(1, 2, 171), "#0102ab");
}

TEST(Clamp, IsStrictAndLetsNaNThrough) {
  EXPECT_EQ(clamp(-1, 0, 1), 0);
  EXPECT_EQ(clamp(2, 0, 1), 1);
  EXPECT_EQ(clamp(0.5, 0, 1), 0.5);
  // NaN compares false with both bounds, so neither replaces it.
  EXPECT_TRUE(std::isnan(clamp(std::nan(""), 0, 1)));
}

}  // namespace
}  // namespace visagen::engine
