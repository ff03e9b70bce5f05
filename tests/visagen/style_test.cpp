#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/png_decode.hpp"
#include "visagen/visagen.hpp"

namespace visagen {
namespace {

std::string svg(std::string_view value, std::int64_t size, const Style& style) {
  return Generate(value, size, style)->ToSVG().value();
}

TEST(Style, DefaultGivesThePlainPictures) {
  const Style style;
  for (int v = 0; v < 40; ++v) {
    const std::string value = "style-" + std::to_string(v);
    for (const std::int64_t size : {1, 17, 64, 200}) {
      const Icon plain = Generate(value, size).value();
      const Icon styled = Generate(value, size, style).value();
      ASSERT_EQ(styled.ToSVG().value(), plain.ToSVG().value()) << value << " " << size;
      ASSERT_EQ(styled.ToPNG().value(), plain.ToPNG().value()) << value << " " << size;
    }
  }
}

TEST(Style, BackgroundReachesBothExportsOpaque) {
  Style style;
  style.Background = RGBA{0x12, 0x34, 0x56};
  const Icon icon = Generate("alice", 64, style).value();
  const std::string document = icon.ToSVG().value();
  EXPECT_NE(document.find(R"(viewBox="0 0 64 64"><rect width="100%" height="100%" fill="#123456"/><path )"),
            std::string::npos)
      << document;
  const testing::DecodedPNG file = testing::DecodePNG(icon.ToPNG().value());
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(file.colorType, 2);  // every pixel opaque now
  EXPECT_EQ(std::vector<std::uint8_t>(file.rgba.begin(), file.rgba.begin() + 4),
            (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 255}));  // the padding corner
}

TEST(Style, TranslucentBackgroundKeepsItsAlpha) {
  Style style;
  style.Background = RGBA{255, 0, 0, 128};
  const Icon icon = Generate("alice", 32, style).value();
  EXPECT_NE(icon.ToSVG().value().find(R"(fill="#ff000080"/>)"), std::string::npos);
  const testing::DecodedPNG file = testing::DecodePNG(icon.ToPNG().value());
  EXPECT_EQ(file.colorType, 6);
  EXPECT_EQ(std::vector<std::uint8_t>(file.rgba.begin(), file.rgba.begin() + 4),
            (std::vector<std::uint8_t>{255, 0, 0, 128}));
}

// The SVG keeps its rectangle (a viewer draws nothing for it); the PNG is
// the very file of no background: header fields, pixels and every byte.
TEST(Style, FullyTransparentBackgroundGivesThePNGOfNone) {
  Style transparent;
  transparent.Background = RGBA{0x12, 0x34, 0x56, 0};
  for (const char* value : {"alice", "bob", "x"}) {
    for (const std::int64_t size : {1, 33, 200}) {
      const Icon plain = Generate(value, size).value();
      const Icon icon = Generate(value, size, transparent).value();
      const std::vector<std::uint8_t> png = icon.ToPNG().value();
      ASSERT_EQ(png, plain.ToPNG().value()) << value << " " << size;
      const testing::DecodedPNG file = testing::DecodePNG(png);
      if (size > 1) {
        EXPECT_EQ(file.colorType, 6);
        EXPECT_EQ(std::vector<std::uint8_t>(file.rgba.begin(), file.rgba.begin() + 4),
                  (std::vector<std::uint8_t>{0, 0, 0, 0}));  // the padding corner
      }
      const std::string document = icon.ToSVG().value();
      EXPECT_NE(document.find(R"(<rect width="100%" height="100%" fill="#12345600"/>)"), std::string::npos);
    }
  }
}

TEST(Style, IsHeldToItsRangesLikeTheEngineConfiguration) {
  Style wild;
  wild.ColorSaturation = 7;
  wild.GrayscaleSaturation = -3;
  wild.ColorLightness = {0.8, 0.4};
  wild.IconPadding = -1;
  Style tame;
  tame.ColorSaturation = 1;
  tame.GrayscaleSaturation = 0;
  tame.IconPadding = 0;
  EXPECT_EQ(svg("x", 100, wild), svg("x", 100, tame));
  EXPECT_NE(svg("x", 100, tame), svg("x", 100, Style{}));
}

TEST(Style, HuesRestrictTheColours) {
  Style green;
  green.Hues = {120};
  green.ColorSaturation = 1;
  for (int v = 0; v < 10; ++v) {
    const std::string document = svg("hue-" + std::to_string(v), 64, green);
    // Every fill is a grey or a pure green shade: red and blue equal, green above.
    for (std::size_t at = document.find("fill=\"#"); at != std::string::npos; at = document.find("fill=\"#", at + 1)) {
      const std::string hex = document.substr(at + 7, 6);
      const int r = std::stoi(hex.substr(0, 2), nullptr, 16);
      const int g = std::stoi(hex.substr(2, 2), nullptr, 16);
      const int b = std::stoi(hex.substr(4, 2), nullptr, 16);
      EXPECT_EQ(r, b) << hex;
      EXPECT_GE(g, r) << hex;
    }
  }
  Style sameHue = green;
  sameHue.Hues = {480};  // 480 degrees is 120
  EXPECT_EQ(svg("hue-1", 64, sameHue), svg("hue-1", 64, green));
}

TEST(Style, RefusesNumbersThatAreNotNumbers) {
  Style style;
  style.ColorLightness.Max = std::nan("");
  EXPECT_EQ(Generate("x", 64, style).error().message(), "style: ColorLightness.Max is not a number");
  Style hues;
  hues.Hues = {10, INFINITY};
  EXPECT_EQ(Generate("x", 64, hues).error().message(), "style: Hues holds a value that is not a finite number");
  EXPECT_EQ(Generate("x", 0, Style{}).error().message(), "size must be positive, got 0.000000");
}

// Half the size on either side leaves no grid: such paddings are refused,
// where they used to shrink the picture to nothing or turn it over. Below
// half the grid keeps its place and its way up, however small it gets.
TEST(Style, RefusesPaddingsThatLeaveNoRoomForTheGrid) {
  const std::pair<double, const char*> refused[] = {{0.5, "0.5"}, {0.6, "0.6"}, {1, "1"}, {7, "7"}, {INFINITY, "+Inf"}};
  for (const auto& [padding, text] : refused) {
    Style style;
    style.IconPadding = padding;
    const Result<Icon> icon = Generate("x", 64, style);
    ASSERT_FALSE(icon) << padding;
    EXPECT_EQ(icon.error().message(), std::string("style: IconPadding must be below 0.5, got ") + text);
  }
  Style nearlyHalf;
  nearlyHalf.IconPadding = 0.49;
  Style none;
  none.IconPadding = 0;
  for (const std::int64_t size : {1, 2, 3, 64, 199, 200}) {
    EXPECT_TRUE(Generate("x", size, nearlyHalf)) << size;
  }
  // At 200 px a padding of 98 leaves cells of one pixel: what is painted
  // lies in the middle, the spans' right and bottom ends included.
  const testing::DecodedPNG file = testing::DecodePNG(Generate("x", 200, nearlyHalf)->ToPNG().value());
  ASSERT_TRUE(file.ok);
  int painted = 0;
  for (std::size_t y = 0; y < 200; ++y) {
    for (std::size_t x = 0; x < 200; ++x) {
      if (file.rgba[4 * (y * 200 + x) + 3] != 0) {
        ++painted;
        EXPECT_TRUE(x >= 98 && x <= 102 && y >= 98 && y <= 102) << x << " " << y;
      }
    }
  }
  EXPECT_GT(painted, 0);
  EXPECT_NE(svg("x", 200, none), svg("x", 200, Style{}));
}

}  // namespace
}  // namespace visagen

namespace visagen {
namespace {

// Anti-aliasing changes the PNG alone, and only at edges: the SVG is the
// same, and every pixel the default raster paints inside a shape (all its
// neighbours of one colour) keeps its colour.
TEST(StyleAntiAlias, SmoothsThePNGOnly) {
  Style smooth;
  smooth.AntiAlias = true;
  for (const char* value : {"alice", "abc", "value-13"}) {
    for (const std::int64_t size : {64, 200}) {
      const Icon plain = Generate(value, size).value();
      const Icon icon = Generate(value, size, smooth).value();
      EXPECT_EQ(icon.ToSVG().value(), plain.ToSVG().value());
      const std::vector<std::uint8_t> png = icon.ToPNG().value();
      EXPECT_EQ(icon.ToPNG().value(), png) << "the same bytes each time";
      const testing::DecodedPNG a = testing::DecodePNG(plain.ToPNG().value());
      const testing::DecodedPNG b = testing::DecodePNG(png);
      ASSERT_TRUE(a.ok && b.ok);
      ASSERT_EQ(a.width, b.width);
      EXPECT_NE(a.rgba, b.rgba) << value << " at " << size;
      const auto pixel = [&](const testing::DecodedPNG& p, std::int64_t x, std::int64_t y) {
        const std::size_t i = (static_cast<std::size_t>(y) * p.width + static_cast<std::size_t>(x)) * 4;
        return std::vector<std::uint8_t>(p.rgba.begin() + static_cast<std::ptrdiff_t>(i),
                                         p.rgba.begin() + static_cast<std::ptrdiff_t>(i) + 4);
      };
      std::size_t inside = 0;
      const auto w = static_cast<std::int64_t>(a.width);
      for (std::int64_t y = 2; y + 2 < w; ++y) {
        for (std::int64_t x = 2; x + 2 < w; ++x) {
          bool settled = pixel(a, x, y)[3] == 255;
          for (std::int64_t dy = -2; settled && dy <= 2; ++dy) {
            for (std::int64_t dx = -2; settled && dx <= 2; ++dx) {
              settled = pixel(a, x + dx, y + dy) == pixel(a, x, y);
            }
          }
          if (settled) {
            ++inside;
            ASSERT_EQ(pixel(b, x, y), pixel(a, x, y)) << value << " at " << size << ", pixel " << x << "," << y;
          }
        }
      }
      EXPECT_GT(inside, 0U) << value << " at " << size;
    }
  }
}

}  // namespace
}  // namespace visagen
