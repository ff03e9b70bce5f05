// The anti-aliased raster: exact area coverage, source-over compositing in
// integers, one coverage per colour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "renderer/coverage.hpp"
#include "renderer/png.hpp"

namespace visagen::renderer {
namespace {

using Points = std::vector<Point>;

std::unique_ptr<PNGRenderer> smooth(std::int64_t size, const char* colour = "#ff0000") {
  std::unique_ptr<PNGRenderer> png = NewPNGRenderer(size, true).value();
  png->BeginShape(colour);
  return png;
}

std::uint8_t alphaAt(PNGRenderer& png, std::int64_t x, std::int64_t y) {
  png.Flush();
  return png.raster().At(x, y).A;
}

// The coverage of a whole raster, in pixels.
double coveredArea(PNGRenderer& png) {
  png.Flush();
  const Raster& r = png.raster();
  double area = 0;
  for (std::int64_t y = r.first(); y < r.end(); ++y) {
    for (std::int64_t x = r.first(); x < r.end(); ++x) {
      area += r.At(x, y).A / 255.0;
    }
  }
  return area;
}

TEST(SourceOver, CompositesStraightAlphaWithExactRounding) {
  struct Case {
    RGBA dst;
    RGBA color;
    std::uint32_t alpha;
    RGBA expected;
  };
  const Case cases[] = {
      {{9, 9, 9, 0}, {10, 20, 30, 255}, 77, {10, 20, 30, 77}},              // over nothing: the colour itself
      {{255, 255, 255, 255}, {0, 0, 0, 255}, 128, {127, 127, 127, 255}},    // 255 * 127 / 255
      {{255, 255, 255, 255}, {0, 0, 0, 255}, 255, {0, 0, 0, 255}},          // whole: replaces
      {{1, 2, 3, 200}, {0, 0, 0, 255}, 0, {1, 2, 3, 200}},                  // nothing: keeps
      {{255, 0, 0, 128}, {0, 0, 255, 255}, 128, {85, 0, 170, 192}},         // translucent over translucent
      {{200, 100, 50, 255}, {100, 200, 250, 255}, 1, {200, 100, 51, 255}},  // 1/255 of the way
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SourceOver(c.dst, c.color, c.alpha), c.expected) << "alpha " << c.alpha;
  }
  EXPECT_EQ(DestinationOut({10, 20, 30, 255}, 255), (RGBA{0, 0, 0, 0}));
  EXPECT_EQ(DestinationOut({10, 20, 30, 255}, 64), (RGBA{10, 20, 30, 191}));
  EXPECT_EQ(DestinationOut({10, 20, 30, 200}, 0), (RGBA{10, 20, 30, 200}));
}

// Every pixel gets the exact share of it that the shape covers: a square
// with quarter and half pixel edges on a clear raster.
TEST(AntiAliased, CoversEachPixelByItsExactShare) {
  auto png = smooth(12);
  png->AddPolygon(Points{{2.25, 3.5}, {7.75, 3.5}, {7.75, 9.5}, {2.25, 9.5}});
  struct Expect {
    std::int64_t x, y;
    std::uint8_t alpha;
  };
  const Expect cases[] = {
      {1, 5, 0},  {2, 5, 191}, {3, 5, 255}, {7, 5, 191}, {8, 5, 0},  // left and right columns: 3/4
      {4, 2, 0},  {4, 3, 128}, {4, 9, 128}, {4, 10, 0},              // top and bottom rows: 1/2
      {2, 3, 96}, {7, 3, 96},  {2, 9, 96},  {7, 9, 96},              // corners: 3/8
  };
  for (const Expect& c : cases) {
    EXPECT_EQ(alphaAt(*png, c.x, c.y), c.alpha) << "pixel " << c.x << "," << c.y;
  }
  EXPECT_EQ(png->raster().At(4, 5), (RGBA{255, 0, 0, 255}));
  EXPECT_NEAR(coveredArea(*png), 5.5 * 6, 0.05);
}

// A diagonal edge through pixel centres halves them.
TEST(AntiAliased, HalvesThePixelsADiagonalCrosses) {
  auto png = smooth(8);
  png->AddPolygon(Points{{0, 0}, {8, 0}, {8, 8}});
  for (std::int64_t i = 0; i < 8; ++i) {
    EXPECT_EQ(alphaAt(*png, i, i), 128) << i;
    EXPECT_EQ(alphaAt(*png, i, (i + 7) % 8), i == 0 ? 0 : 255) << i;
  }
}

// Two shapes of one colour that share an edge add up: the pixels along it
// are whole, as in the SVG's one path per colour. Composited one after the
// other they would be 1 - (1 - a)(1 - b) < 1 there: a seam.
TEST(AntiAliased, ShapesOfOneColourThatMeetLeaveNoSeam) {
  const Points halves[][2] = {
      {{{1, 1}, {15, 1}, {15, 15}}, {{1, 1}, {15, 15}, {1, 15}}},                              // along a diagonal
      {{{1.3, 1}, {9.7, 1}, {6.1, 15}, {1.3, 15}}, {{9.7, 1}, {15, 1}, {15, 15}, {6.1, 15}}},  // a slanted cut
  };
  for (const auto& pair : halves) {
    auto png = smooth(16, "#336699");
    png->AddPolygon(pair[0]);
    png->BeginShape("#112233");  // another colour between them changes nothing
    png->BeginShape("#336699");
    png->AddPolygon(pair[1]);
    png->Flush();
    for (std::int64_t y = 1; y < 15; ++y) {
      for (std::int64_t x = 2; x < 15; ++x) {
        ASSERT_EQ(png->raster().At(x, y), (RGBA{0x33, 0x66, 0x99, 255})) << "pixel " << x << "," << y;
      }
    }
  }
}

// Shapes drawn again in the same place (cells that coincide) count once.
TEST(AntiAliased, AShapeDrawnTwiceCountsOnce) {
  auto once = smooth(16);
  auto twice = smooth(16);
  const Points rhombus = {{8, 1.5}, {14.5, 8}, {8, 14.5}, {1.5, 8}};
  const Points fromAnotherPoint = {{14.5, 8}, {8, 14.5}, {1.5, 8}, {8, 1.5}};
  once->AddPolygon(rhombus);
  once->AddCircle({8, 8}, 3.3, false);
  twice->AddPolygon(rhombus);
  twice->AddPolygon(fromAnotherPoint);
  twice->AddCircle({8, 8}, 3.3, false);
  twice->AddCircle({8, 8}, 3.3, false);
  once->Flush();
  twice->Flush();
  for (std::int64_t y = 0; y < 16; ++y) {
    for (std::int64_t x = 0; x < 16; ++x) {
      ASSERT_EQ(once->raster().At(x, y), twice->raster().At(x, y)) << "pixel " << x << "," << y;
    }
  }
  EXPECT_EQ(alphaAt(*once, 4, 5), 223);  // 7/8 inside the rhombus' edge x + y = 9.5
}

// Where shapes of one colour overlap inside a pixel, the overlap counts
// once (the nonzero rule), not twice: here a thin bar overlaps the right
// half of a square's last column, and the pixel is three quarters covered.
TEST(AntiAliased, CountsAnOverlapOnce) {
  auto png = smooth(12);
  png->AddPolygon(Points{{1.5, 1}, {6.5, 1}, {6.5, 8}, {1.5, 8}});
  png->AddPolygon(Points{{6.25, 1}, {6.75, 1}, {6.75, 8}, {6.25, 8}});
  for (std::int64_t y = 1; y < 8; ++y) {
    EXPECT_EQ(alphaAt(*png, 6, y), 191) << y;
  }
  // One outline that goes round a square twice: winding 2, covered once.
  auto once = smooth(12);
  once->AddPolygon(Points{{2.5, 2.5}, {9.25, 2.5}, {9.25, 9.75}, {2.5, 9.75}});
  auto twice = smooth(12);
  twice->AddPolygon(
      Points{{2.5, 2.5}, {9.25, 2.5}, {9.25, 9.75}, {2.5, 9.75}, {2.5, 2.5}, {9.25, 2.5}, {9.25, 9.75}, {2.5, 9.75}});
  once->Flush();
  twice->Flush();
  for (std::int64_t y = 0; y < 12; ++y) {
    for (std::int64_t x = 0; x < 12; ++x) {
      ASSERT_EQ(once->raster().At(x, y), twice->raster().At(x, y)) << "pixel " << x << "," << y;
    }
  }
}

// Drawn the other way round inside a shape of its colour, a polygon cuts a
// hole, as the SVG path's nonzero rule does.
TEST(AntiAliased, AReversedPolygonCutsAHoleInItsColour) {
  auto png = smooth(16);
  png->AddPolygon(Points{{1, 1}, {15, 1}, {15, 15}, {1, 15}});
  png->AddPolygon(Points{{4.5, 4}, {4.5, 12}, {12, 12}, {12, 4}});
  EXPECT_EQ(alphaAt(*png, 8, 8), 0);
  EXPECT_EQ(alphaAt(*png, 4, 8), 128);
  EXPECT_EQ(alphaAt(*png, 2, 8), 255);
}

// The circle's coverage adds up to its area, and its pixels are symmetric.
TEST(AntiAliased, CoversACircleByItsArea) {
  for (const double radius : {0.4, 1.0, 2.5, 7.3, 13.0}) {
    auto png = smooth(32);
    png->AddCircle({16, 16}, radius, false);
    EXPECT_NEAR(coveredArea(*png), std::numbers::pi * radius * radius, 0.01 + 0.004 * radius) << radius;
    for (std::int64_t d = 0; d < 16; ++d) {
      EXPECT_EQ(alphaAt(*png, 16 + d, 15), alphaAt(*png, 15 - d, 16)) << radius << " at " << d;
      EXPECT_EQ(alphaAt(*png, 15, 16 + d), alphaAt(*png, 16, 15 - d)) << radius << " at " << d;
    }
  }
  auto none = smooth(8);
  none->AddCircle({4, 4}, 0, false);
  none->AddCircle({4, 4}, -1, false);
  none->AddCircle({4, std::nan("")}, 2, false);
  EXPECT_EQ(coveredArea(*none), 0);
}

// Inverted circles and backgrounds work as in the default raster: the
// inverted circle takes away what lies under it, the background included.
TEST(AntiAliased, AnInvertedCircleClearsWhatLiesUnderIt) {
  auto png = NewPNGRenderer(32, true).value();
  png->SetBackground("#ffffff", 1);
  png->BeginShape("#000080");
  png->AddPolygon(Points{{4, 4}, {28, 4}, {28, 28}, {4, 28}});
  png->AddCircle({16.5, 16.5}, 8, true);
  png->Flush();
  const Raster& r = png->raster();
  EXPECT_EQ(r.At(16, 16), (RGBA{0, 0, 0, 0}));
  EXPECT_EQ(r.At(5, 16), (RGBA{0, 0, 0x80, 255}));
  EXPECT_EQ(r.At(1, 1), (RGBA{255, 255, 255, 255}));
  const RGBA edge = r.At(8, 16);  // the circle covers about half of it
  EXPECT_EQ(edge.B, 0x80);
  EXPECT_GT(edge.A, 100);
  EXPECT_LT(edge.A, 155);
}

// Shapes are clipped to the raster; what lies left of it still covers the
// rows it spans, what lies off it elsewhere nothing.
TEST(AntiAliased, ClipsToTheRaster) {
  auto png = smooth(8);
  png->AddPolygon(Points{{-100, -50}, {1e9, -50}, {1e9, 3.5}, {-100, 3.5}});
  EXPECT_EQ(alphaAt(*png, 0, 0), 255);
  EXPECT_EQ(alphaAt(*png, 7, 2), 255);
  EXPECT_EQ(alphaAt(*png, 7, 3), 128);
  EXPECT_EQ(alphaAt(*png, 0, 4), 0);
  auto off = smooth(8);
  off->AddPolygon(Points{{20, 0}, {30, 0}, {30, 8}});
  off->AddPolygon(Points{{0, -9}, {8, -9}, {8, -1}});
  off->AddCircle({-5, 4}, 4.9, false);
  EXPECT_EQ(coveredArea(*off), 0);
  auto negative = NewPNGRenderer(-4, true).value();  // pixels -4 to -1
  negative->BeginShape("#ffffff");
  negative->AddPolygon(Points{{-4, -4}, {-2, -4}, {-2, -2}, {-4, -2}});
  EXPECT_EQ(alphaAt(*negative, -3, -3), 255);
  EXPECT_EQ(alphaAt(*negative, -1, -1), 0);
}

TEST(AntiAliased, SurvivesCoordinatesFarOffAndNotANumber) {
  auto png = smooth(16);
  const double huge = 1e300;
  png->AddPolygon(Points{{-huge, -huge}, {huge, -huge}, {huge, huge}, {-huge, huge}});
  png->AddPolygon(Points{{std::nan(""), 1}, {5, std::nan("")}, {9, 9}});
  png->AddCircle({8, 8}, 1e300, false);
  png->AddCircle({8, 8}, std::numeric_limits<double>::infinity(), false);
  EXPECT_EQ(alphaAt(*png, 8, 8), 255);
  EXPECT_TRUE(png->ToPNG());
}

TEST(AntiAliased, PaintsNothingInATransparentColour) {
  auto png = NewPNGRenderer(8, true).value();  // no BeginShape: all four bytes 0
  png->SetBackground("#102030", 1);
  png->AddPolygon(Points{{0, 0}, {8, 0}, {8, 8}});
  EXPECT_EQ(png->raster().At(6, 1), (RGBA{0x10, 0x20, 0x30, 255}));
  EXPECT_EQ(alphaAt(*png, 6, 1), 255);
}

TEST(AntiAliased, ExportCompositesWhatIsGathered) {
  auto drawn = smooth(16);
  drawn->AddCircle({8, 8}, 5, false);
  const std::vector<std::uint8_t> first = drawn->ToPNG().value();
  EXPECT_EQ(drawn->ToPNG().value(), first);
  auto flushed = smooth(16);
  flushed->AddCircle({8, 8}, 5, false);
  flushed->Flush();
  EXPECT_EQ(flushed->ToPNG().value(), first);
  auto plain = NewPNGRenderer(16).value();
  plain->BeginShape("#ff0000");
  plain->AddCircle({8, 8}, 5, false);
  EXPECT_NE(plain->ToPNG().value(), first);
}

}  // namespace
}  // namespace visagen::renderer
