#include "renderer/png.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "renderer/buffer_pool.hpp"
#include "support/png_decode.hpp"

namespace visagen::renderer {
namespace {

using Points = std::vector<Point>;
constexpr RGBA kClear{0, 0, 0, 0};

std::unique_ptr<PNGRenderer> canvas(std::int64_t size, const char* colour = "#ff0000") {
  std::unique_ptr<PNGRenderer> png = NewPNGRenderer(size).value();
  png->BeginShape(colour);
  return png;
}

// The painted pixels of each row, as (first column, count) when contiguous.
std::size_t painted(const PNGRenderer& png) {
  const Raster& r = png.raster();
  std::size_t count = 0;
  for (std::int64_t y = r.first(); y < r.end(); ++y) {
    for (std::int64_t x = r.first(); x < r.end(); ++x) {
      count += r.At(x, y) != kClear ? 1 : 0;
    }
  }
  return count;
}

std::vector<std::int64_t> rowWidths(const PNGRenderer& png) {
  const Raster& r = png.raster();
  std::vector<std::int64_t> widths;
  for (std::int64_t y = r.first(); y < r.end(); ++y) {
    std::int64_t width = 0;
    for (std::int64_t x = r.first(); x < r.end(); ++x) {
      width += r.At(x, y) != kClear ? 1 : 0;
    }
    if (width > 0) {
      widths.push_back(width);
    }
  }
  return widths;
}

TEST(ParseColor, ReadsThreeSixAndEightDigits) {
  EXPECT_EQ(parseColor("#f80", 1), (RGBA{255, 136, 0, 255}));
  EXPECT_EQ(parseColor("#4a8bd1", 1), (RGBA{74, 139, 209, 255}));
  EXPECT_EQ(parseColor("4a8bd1", 1), (RGBA{74, 139, 209, 255}));
  EXPECT_EQ(parseColor("#4A8BD1", 0.5), (RGBA{74, 139, 209, 128}));
  EXPECT_EQ(parseColor("#4a8bd180", 1), (RGBA{74, 139, 209, 128}));
  EXPECT_EQ(parseColor("#4a8bd180", 0), (RGBA{74, 139, 209, 128}));
  EXPECT_EQ(parseColor("#fff", 0.5), (RGBA{255, 255, 255, 128}));
}

TEST(ParseColor, GivesBlackWithTheOpacityForAnythingElse) {
  for (const char* text : {"red", "#12345g", "", "#", "##fff", "#ffff", "#+12", "#-1f", "#12 456"}) {
    EXPECT_EQ(parseColor(text, 1), (RGBA{0, 0, 0, 255})) << text;
    EXPECT_EQ(parseColor(text, 0.2), (RGBA{0, 0, 0, 51})) << text;
  }
}

TEST(ParseColor, HoldsAlphaInTheByteRange) {
  EXPECT_EQ(parseColor("#fff", 2).A, 255);
  EXPECT_EQ(parseColor("#fff", -1).A, 0);
  EXPECT_EQ(parseColor("#fff", std::nan("")).A, 0);
  EXPECT_EQ(parseColor("#fff", 1e300).A, 255);
}

TEST(RoundToPixel, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(roundToPixel(2.5), 3);
  EXPECT_EQ(roundToPixel(-2.5), -3);
  EXPECT_EQ(roundToPixel(1.4999), 1);
  EXPECT_EQ(roundToPixel(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(roundToPixel(std::nan("")), 0);
}

TEST(GetIntersections, TruncatesInTheEdgesOwnDirection) {
  std::vector<std::int64_t> out;
  getIntersections(std::vector<PixelPoint>{{3, 0}, {0, 10}, {0, 0}}, 5, out);
  EXPECT_EQ(out, (std::vector<std::int64_t>{0, 2}));
  getIntersections(std::vector<PixelPoint>{{0, 10}, {3, 0}, {0, 0}}, 5, out);
  EXPECT_EQ(out, (std::vector<std::int64_t>{0, 1}));
  getIntersections(std::vector<PixelPoint>{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 10, out);
  EXPECT_TRUE(out.empty());  // the row of an edge's upper end does not count
}

TEST(GetIntersections, IsExactForExtremeCoordinates) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kInside = (std::int64_t{1} << 30) - 1;
  constexpr std::int64_t kBeyond = std::int64_t{1} << 33;
  struct Case {
    std::vector<PixelPoint> points;
    std::int64_t y;
    std::vector<std::int64_t> crossings;
  };
  const Case cases[] = {
      // The diagonal: -2^63 + (2^63 * (2^64 - 1)) / (2^64 - 1) = 0, whose product overflows 64 bits.
      {{{kMin, kMin}, {kMax, kMax}, {kMin, kMax}}, 0, {kMin, 0}},
      // One row further the product, (2^63 + 1) * (2^64 - 1), no longer fits a signed 128-bit integer.
      {{{kMin, kMin}, {kMax, kMax}, {kMin, kMax}}, 1, {kMin, 1}},
      // The same edge listed the other way, with every difference negative.
      {{{kMax, kMax}, {kMin, kMin}, {kMax, kMin}}, -1, {-1, kMax}},
      // A negative quotient, -2^63 * (2^63 + 5) / (2^64 - 1) = -(2^62 + 2.75), truncates toward zero.
      {{{0, kMin}, {kMin, kMax}, {0, kMax}}, 5, {-4611686018427387906, 0}},
      // The edges of the polygon that once overflowed, at both rows of a 2-pixel raster.
      {{{kMin, kMin}, {kMax, 255}, {0, 0}}, 0, {0, 9223372036854775297}},
      {{{kMin, kMin}, {kMax, 255}, {0, 0}}, 1, {36170086419038337, 9223372036854775299}},
      // Just inside the coordinates whose products fit 64 bits, and beyond them
      // ((2^33 + 1) * 2^34 does not).
      {{{-kInside, -kInside}, {kInside, kInside}, {-kInside, kInside}}, 1, {-kInside, 1}},
      {{{-kBeyond, -kBeyond}, {kBeyond, kBeyond}, {-kBeyond, kBeyond}}, 1, {-kBeyond, 1}},
  };
  std::vector<std::int64_t> out;
  for (const Case& c : cases) {
    getIntersections(c.points, c.y, out);
    EXPECT_EQ(out, c.crossings) << "row " << c.y;
  }
}

TEST(FillPolygon, PaintsRowsOfLowerEndsAndBothSpanEnds) {
  auto png = canvas(16);
  png->AddPolygon(Points{{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  EXPECT_EQ(painted(*png), 110U);
  EXPECT_NE(png->raster().At(10, 9), kClear);
  EXPECT_EQ(png->raster().At(0, 10), kClear);
}

TEST(FillPolygon, ClipsToTheRaster) {
  auto png = canvas(10);
  png->AddPolygon(Points{{0, 0}, {10, 0}, {0, 10}});
  EXPECT_EQ(painted(*png), 64U);
  EXPECT_EQ(rowWidths(*png), (std::vector<std::int64_t>{10, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
}

TEST(FillPolygon, PaintsNothingForFlatOrTinyPolygons) {
  auto png = canvas(16);
  png->AddPolygon(Points{{0, 5}, {10, 5}, {4, 5}});
  png->AddPolygon(Points{{0, 0}, {10, 10}});
  png->AddPolygon(Points{});
  png->AddPolygon(Points{{100, 100}, {200, 100}, {200, 200}});
  png->AddPolygon(Points{{-1e300, -1e300}, {-1e299, -1e300}, {-1e299, -1e299}});
  EXPECT_EQ(painted(*png), 0U);
}

TEST(FillPolygon, RoundsPointsBeforeFilling) {
  auto rounded = canvas(16);
  rounded->AddPolygon(Points{{2.5, 2.5}, {8.4, 2.5}, {8.4, 7.5}, {2.5, 7.5}});
  auto whole = canvas(16);
  whole->AddPolygon(Points{{3, 3}, {8, 3}, {8, 8}, {3, 8}});
  EXPECT_EQ(painted(*rounded), painted(*whole));
  EXPECT_EQ(painted(*rounded), 30U);
}

// Found by fuzzing: points that round to the ends of the int64 range made
// the crossing's product overflow. Row 0 spans the raster, row 1 lies right of it.
TEST(FillPolygon, PaintsPolygonsWhosePointsSaturate) {
  auto png = canvas(2);
  const double inf = std::numeric_limits<double>::infinity();
  png->AddPolygon(Points{{-inf, -inf}, {std::numeric_limits<double>::max(), 255}, {0, 0}});
  EXPECT_EQ(rowWidths(*png), (std::vector<std::int64_t>{2}));
  EXPECT_NE(png->raster().At(0, 0), kClear);
  EXPECT_EQ(png->raster().At(0, 1), kClear);
}

TEST(FillPolygon, HandlesHugeCoordinatesQuickly) {
  auto png = canvas(16);
  png->AddPolygon(Points{{-1e18, -1e18}, {1e18, -1e18}, {1e18, 1e18}, {-1e18, 1e18}});
  EXPECT_EQ(painted(*png), 256U);
}

// The fill as the scanline rule states it, row by row from getIntersections
// and its pairs of crossings: what any faster way of filling must paint.
std::vector<bool> referenceFill(std::int64_t size, const Points& points) {
  const std::int64_t first = std::min<std::int64_t>(0, size);
  const std::int64_t end = std::max<std::int64_t>(0, size);
  const std::int64_t width = end - first;
  std::vector<bool> covered(static_cast<std::size_t>(width * width));
  if (points.size() < 3) {
    return covered;
  }
  std::vector<PixelPoint> pixels;
  for (const Point& p : points) {
    pixels.push_back({roundToPixel(p.X), roundToPixel(p.Y)});
  }
  const auto [low, high] =
      std::minmax_element(pixels.begin(), pixels.end(), [](const auto& a, const auto& b) { return a.Y < b.Y; });
  std::vector<std::int64_t> crossings;
  for (std::int64_t y = std::max(low->Y, first); y <= std::min(high->Y, end - 1); ++y) {
    getIntersections(pixels, y, crossings);
    for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
      const std::int64_t x1 = std::max(std::min(crossings[i], crossings[i + 1]), first);
      const std::int64_t x2 = std::min(std::max(crossings[i], crossings[i + 1]), end - 1);
      for (std::int64_t x = x1; x <= x2; ++x) {
        covered[static_cast<std::size_t>((y - first) * width + (x - first))] = true;
      }
    }
  }
  return covered;
}

// Whether the renderer paints exactly the reference's pixels; names the first
// that differs.
::testing::AssertionResult fillsAsTheRuleSays(std::int64_t size, const Points& points) {
  auto png = canvas(size);
  png->AddPolygon(points);
  const std::vector<bool> expected = referenceFill(size, points);
  const Raster& r = png->raster();
  for (std::int64_t y = r.first(); y < r.end(); ++y) {
    for (std::int64_t x = r.first(); x < r.end(); ++x) {
      const bool want = expected[static_cast<std::size_t>((y - r.first()) * r.width() + (x - r.first()))];
      if ((r.At(x, y) != kClear) != want) {
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") should be "
                                             << (want ? "painted" : "clear") << " on a raster of size " << size;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Polygons of up to eight points with coordinates below 2^30 are filled by
// walking their edges from row to row, the others by getIntersections at
// each row: the shapes of pictures, the borders of the raster, both sides of
// each limit, degenerate and self-crossing outlines.
TEST(FillPolygon, WalkedEdgesPaintWhatTheCrossingsOfEachRowSay) {
  constexpr double kSmall = 1 << 30;
  const double inf = std::numeric_limits<double>::infinity();
  const Points cases[] = {
      // The catalogue's shapes in a cell, in both orders (inverted shapes run backwards).
      {{13, 13}, {0, 13}, {0, 0}},
      {{0, 0}, {0, 13}, {13, 13}},
      {{13, 13}, {0, 13}, {0, 6.5}},
      {{6.5, 0}, {13, 6.5}, {6.5, 13}, {0, 6.5}},
      {{0, 6.5}, {6.5, 13}, {13, 6.5}, {6.5, 0}},
      {{0, 0}, {13, 0}, {13, 2.08}, {7.54, 13}, {0, 13}},
      {{0, 0}, {13, 0}, {13, 9.1}, {5.2, 5.2}, {9.1, 13}, {0, 13}},
      {{3, 9}, {9, 9}, {9, 3}, {3, 3}},
      {{9.75, 14.6}, {14.6, 5.2}, {5.2, 5.2}},
      // Turned cells: the same outlines mirrored and rotated.
      {{3, 3}, {3, 16}, {16, 3}},
      {{16, 3}, {3, 3}, {16, 16}},
      // The raster's borders: exactly on them, one beyond, all around.
      {{0, 0}, {16, 0}, {16, 16}, {0, 16}},
      {{0, 0}, {15, 0}, {15, 15}, {0, 15}},
      {{-1, -1}, {17, -1}, {17, 17}, {-1, 17}},
      {{-5, 8}, {8, -5}, {21, 8}, {8, 21}},
      {{-30, -2}, {40, 3}, {-10, 30}},
      {{15, -3}, {15, 20}, {16, 20}, {16, -3}},
      {{-1, 4}, {0, 4}, {0, 9}, {-1, 9}},
      {{0, 15}, {16, 15}, {8, 16}},
      {{0, 16}, {16, 16}, {8, 30}},
      {{0, -9}, {16, -9}, {8, -1}},
      // Slopes with remainders, steep and shallow, rising and falling.
      {{0, 0}, {7, 3}, {2, 13}},
      {{1, 15}, {15, 1}, {0, 0}},
      {{0, 0}, {1, 15}, {15, 14}},
      {{2, 1}, {14, 2}, {13, 15}, {3, 14}},
      {{8, 0}, {9, 15}, {7, 15}},
      // Degenerate: zero width, repeated points, collinear points, one row.
      {{3, 0}, {3, 10}, {3, 5}},
      {{4, 4}, {4, 4}, {4, 4}},
      {{4, 4}, {4, 4}, {9, 9}, {9, 9}},
      {{1, 1}, {5, 5}, {9, 9}},
      {{0, 7}, {12, 7}, {5, 7}},
      {{2, 3}, {2, 3}, {10, 3}, {6, 12}, {6, 12}},
      // Self-crossing and concave outlines, with four or six crossings per row.
      {{0, 0}, {15, 15}, {15, 0}, {0, 15}},
      {{8, 0}, {11, 15}, {0, 5}, {16, 5}, {4, 15}},
      {{0, 0}, {15, 0}, {15, 15}, {10, 15}, {10, 4}, {5, 4}, {5, 15}, {0, 15}},
      {{0, 0}, {3, 15}, {6, 0}, {9, 15}, {12, 0}, {15, 15}, {15, 16}, {0, 16}},
      {{0, 0}, {3, 15}, {6, 0}, {9, 15}, {12, 0}, {15, 15}, {15, 16}, {7, 17}, {0, 16}},
      // Either side of the coordinates whose products fit 64 bits.
      {{-kSmall, -kSmall}, {kSmall - 1, -kSmall}, {kSmall - 1, kSmall - 1}},
      {{-kSmall, -kSmall}, {kSmall, -kSmall}, {kSmall, kSmall}},
      {{-kSmall - 1, 3}, {kSmall - 1, 9}, {4, 12}},
      {{kSmall - 1, 0}, {-kSmall, 1}, {0, kSmall - 1}},
      {{kSmall, 0}, {-kSmall, 1}, {0, kSmall - 1}},
      {{3, -kSmall}, {12, kSmall - 1}, {0, kSmall - 1}},
      {{3, -kSmall - 1}, {12, kSmall}, {0, kSmall}},
      // Far beyond, where the row offset times the width exceeds 63 bits.
      {{-4 * kSmall, -4 * kSmall}, {4 * kSmall - 1, 4 * kSmall - 1}, {-4 * kSmall, 4 * kSmall - 1}},
      // The ends of the range, infinities and NaN.
      {{-1e18, -1e18}, {1e18, -1e18}, {1e18, 1e18}, {-1e18, 1e18}},
      {{-inf, -inf}, {1e300, 12}, {0, 0}},
      {{-inf, 3}, {inf, 3}, {inf, 11}, {-inf, 11}},
      {{std::nan(""), 2}, {12, 12}, {2, 14}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    for (const std::int64_t size : {16, 1, -16}) {
      EXPECT_TRUE(fillsAsTheRuleSays(size, cases[i])) << "case " << i;
    }
    // The same outline moved into the negative raster's range.
    Points moved = cases[i];
    for (Point& p : moved) {
      p = {p.X - 16, p.Y - 16};
    }
    EXPECT_TRUE(fillsAsTheRuleSays(-16, moved)) << "case " << i << " moved";
  }
}

TEST(FillPolygon, WalkedEdgesPaintWhatTheCrossingsSayForRandomOutlines) {
  std::mt19937 random(20261221);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same cases every run
  const auto between = [&](std::int64_t low, std::int64_t high) {
    return static_cast<double>(low + static_cast<std::int64_t>(random() % static_cast<std::uint32_t>(high - low + 1)));
  };
  for (int i = 0; i < 3000; ++i) {
    const std::int64_t spread = i % 3 == 0 ? 40 : 8;  // mostly near the raster, some far beyond it
    Points points(static_cast<std::size_t>(between(3, 10)));
    for (Point& p : points) {
      p = {between(-spread, 16 + spread), between(-spread, 16 + spread)};
      if (i % 5 == 0) {
        p.X += 0.5;  // halves round away from zero
      }
    }
    ASSERT_TRUE(fillsAsTheRuleSays(16, points)) << "outline " << i;
  }
}

TEST(DrawCircle, PaintsRowsFromTheSquareRoot) {
  const std::pair<double, std::vector<std::int64_t>> cases[] = {
      {0, {1}}, {1, {1, 3, 1}}, {2, {1, 3, 5, 3, 1}}, {3, {1, 5, 5, 7, 5, 5, 1}}};
  for (const auto& [radius, widths] : cases) {
    auto png = canvas(16);
    png->AddCircle({8, 8}, radius, false);
    EXPECT_EQ(rowWidths(*png), widths) << radius;
  }
  auto png = canvas(16);
  png->AddCircle({8, 8}, -0.4, false);  // rounds to 0: one pixel
  png->AddCircle({2, 2}, -1, false);
  EXPECT_EQ(painted(*png), 1U);
}

TEST(DrawCircle, ClipsAndSkipsOffRasterRows) {
  auto png = canvas(10);
  png->AddCircle({0, 0}, 3, false);
  EXPECT_EQ(rowWidths(*png), (std::vector<std::int64_t>{4, 3, 3, 1}));
  auto huge = canvas(10);
  huge->AddCircle({5, 5}, 1e18, false);  // rows beyond the raster are never visited
  EXPECT_EQ(painted(*huge), 100U);
  auto far = canvas(10);
  far->AddCircle({1e300, -1e300}, 1e300, false);
  EXPECT_EQ(painted(*far), 0U);
}

// Circles in 64-bit arithmetic where it suffices, else in 128 bits: both
// must paint the rows that the square root of each row offset gives.
TEST(DrawCircle, PaintsTheSameRowsEitherSideOfTheSmallLimit) {
  __extension__ using Wide = __int128;
  constexpr double kSmall = 1 << 30;
  const std::pair<Point, double> cases[] = {
      {{5, 5}, 4},
      {{0, 15}, 6},
      {{16, -1}, 3},
      {{5, 5}, kSmall - 1},
      {{5, 5}, kSmall},
      {{-kSmall + 1, 8}, kSmall + 3},
      {{-kSmall, 8}, kSmall + 3},
      {{8, kSmall - 1}, kSmall - 1 - 8},
      {{8, kSmall}, kSmall - 8},
      {{8 - 2 * kSmall, 8}, 2 * kSmall},
      {{-3 * kSmall, 4}, 4 * kSmall + 7},
      {{8, 8}, 8 * kSmall},
  };
  for (const auto& [center, radius] : cases) {
    auto png = canvas(16);
    png->AddCircle(center, radius, false);
    const auto cx = Wide{roundToPixel(center.X)};
    const auto cy = Wide{roundToPixel(center.Y)};
    const auto r = Wide{roundToPixel(radius)};
    for (std::int64_t y = 0; y < 16; ++y) {
      for (std::int64_t x = 0; x < 16; ++x) {
        const Wide dy = y - cy;
        bool inside = dy >= -r && dy <= r;
        if (inside) {
          const auto half = static_cast<Wide>(std::sqrt(static_cast<double>(r * r - dy * dy)));
          inside = x >= cx - half && x <= cx + half;
        }
        ASSERT_EQ(png->raster().At(x, y) != kClear, inside) << "pixel (" << x << ", " << y << ") of the circle at ("
                                                            << center.X << ", " << center.Y << ") radius " << radius;
      }
    }
  }
}

TEST(DrawCircle, InvertedClearsToTransparent) {
  auto png = NewPNGRenderer(10).value();
  png->SetBackground("#00ff00", 1);
  png->BeginShape("#ff0000");
  png->AddCircle({5, 5}, 2, true);
  EXPECT_EQ(png->raster().At(5, 5), kClear);
  EXPECT_EQ(png->raster().At(0, 0), (RGBA{0, 255, 0, 255}));
}

TEST(PNGRenderer, PaintsTransparentBlackBeforeAnyColourAndOpaqueBlackForBadText) {
  auto png = NewPNGRenderer(4).value();
  png->SetBackground("#ffffff", 1);
  png->AddPolygon(Points{{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  EXPECT_EQ(png->raster().At(0, 0), kClear);
  png->BeginShape("");
  png->AddPolygon(Points{{2, 2}, {3, 2}, {3, 3}, {2, 3}});
  EXPECT_EQ(png->raster().At(2, 2), (RGBA{0, 0, 0, 255}));
  png->BeginShape("#4a8bd180");
  png->AddCircle({0, 3}, 0, false);
  EXPECT_EQ(png->raster().At(0, 3), (RGBA{74, 139, 209, 128}));
}

TEST(PNGRenderer, BackgroundFillsOnlyWithPositiveOpacity) {
  auto png = NewPNGRenderer(4).value();
  png->SetBackground("#fff", 0);
  EXPECT_EQ(png->raster().At(1, 1), kClear);
  EXPECT_EQ(png->base().GetBackground().color, "#fff");
  png->SetBackground("#fff", 0.5);
  EXPECT_EQ(png->raster().At(3, 3), (RGBA{255, 255, 255, 128}));
}

// The whole pages of a raster's memory.
std::pair<std::uintptr_t, std::size_t> pagesOf(const Raster& raster) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(raster.bytes());
  const auto end = first + static_cast<std::uintptr_t>(raster.width() * raster.width() * 4);
  const std::uintptr_t begin = (first + page - 1) / page * page;
  return {begin, end / page * page - begin};
}

// Resident pages of the raster's memory, as the kernel counts them.
std::size_t residentPages(const Raster& raster) {
  const auto [begin, length] = pagesOf(raster);
  std::vector<unsigned char> pages(length / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  if (::mincore(reinterpret_cast<void*>(begin), length, pages.data()) != 0) {  // NOLINT(performance-no-int-to-ptr)
    ADD_FAILURE() << "mincore failed";
    return 0;
  }
  return static_cast<std::size_t>(
      std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1U) != 0; }));
}

// While it lives, a write to the raster's memory faults: the test dies.
class ReadOnly {
 public:
  explicit ReadOnly(const Raster& raster) : pages_(pagesOf(raster)) { protect(PROT_READ); }
  ReadOnly(const ReadOnly&) = delete;
  ReadOnly& operator=(const ReadOnly&) = delete;
  ~ReadOnly() { protect(PROT_READ | PROT_WRITE); }

 private:
  void protect(int access) const {
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    EXPECT_EQ(::mprotect(reinterpret_cast<void*>(pages_.first), pages_.second, access), 0);
  }
  std::pair<std::uintptr_t, std::size_t> pages_;
};

// Transparent pixels are written as four zero bytes whatever their colour,
// so a transparent background need not be painted: it writes nothing to the
// raster, whose zeroed pages stay untouched, and the file is exactly the
// one without it.
TEST(PNGRenderer, TransparentBackgroundPaintsNothing) {
  const auto draw = [](std::int64_t size, const char* background, double opacity) {
    auto png = NewPNGRenderer(size).value();
    if (background != nullptr) {
      const ReadOnly untouchable(png->raster());
      png->SetBackground(background, opacity);
    }
    png->BeginShape("#4a8bd1");
    png->AddPolygon(Points{{0, 0}, {8, 0}, {8, 8}});
    return png;
  };
  // 64 MiB: above the largest size that malloc would serve from its heap,
  // so that calloc maps it fresh from the system each time.
  constexpr std::int64_t kLarge = 4096;
  const std::vector<std::uint8_t> plain = draw(64, nullptr, 0)->ToPNG().value();
  for (const auto& [colour, opacity] : {std::pair{"#12345600", 1.0}, {"#123456", 0.001}, {"#123456", 0.0}}) {
    EXPECT_EQ(draw(64, colour, opacity)->ToPNG().value(), plain) << colour << " " << opacity;
    const auto large = draw(kLarge, colour, opacity);
    EXPECT_EQ(large->raster().At(100, 100), kClear);
#if !VISAGEN_SANITIZED
    // The sanitizers' allocators clear what calloc gives them; the system's
    // maps zero pages, which stay untouched until painted.
    EXPECT_LT(residentPages(large->raster()), 16U) << colour << " " << opacity;
#endif
  }
  // Any alpha above 0 is painted, over every pixel.
  auto faint = NewPNGRenderer(kLarge).value();
  faint->SetBackground("#12345601", 1);
  EXPECT_EQ(faint->raster().At(kLarge - 1, kLarge - 1), (RGBA{0x12, 0x34, 0x56, 1}));
  EXPECT_EQ(residentPages(faint->raster()), pagesOf(faint->raster()).second / ::sysconf(_SC_PAGESIZE));
}

TEST(PNGRenderer, NegativeAndZeroSizesGiveTheirRasters) {
  auto negative = canvas(-4);
  EXPECT_EQ(negative->raster().first(), -4);
  EXPECT_EQ(negative->raster().end(), 0);
  negative->AddPolygon(Points{{0, 0}, {3, 0}, {3, 3}});
  EXPECT_EQ(painted(*negative), 0U);
  negative->AddCircle({-2, -2}, 1, false);
  EXPECT_EQ(painted(*negative), 5U);
  const testing::DecodedPNG file = testing::DecodePNG(negative->ToPNG().value());
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(file.width, 4U);

  auto zero = canvas(0);
  zero->AddPolygon(Points{{0, 0}, {3, 0}, {3, 3}});
  zero->AddCircle({0, 0}, 5, false);
  const Result<std::vector<std::uint8_t>> empty = zero->ToPNG();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty.value().empty());
}

TEST(PNGRenderer, RefusesRastersBeyondTheLimitWithoutAllocating) {
  EXPECT_TRUE(NewPNGRenderer(kMaxRasterSize));
  EXPECT_TRUE(NewPNGRenderer(-kMaxRasterSize));
  EXPECT_EQ(NewPNGRenderer(kMaxRasterSize + 1).error().message(), "PNG size must be at most 16384, got 16385");
  EXPECT_EQ(NewPNGRenderer(std::numeric_limits<std::int64_t>::max()).error().message(),
            "PNG size must be at most 16384, got 9223372036854775807");
  EXPECT_EQ(NewPNGRenderer(std::numeric_limits<std::int64_t>::min()).error().message(),
            "PNG size must be at least -16384, got -9223372036854775808");
}

// ---- encoding ---------------------------------------------------------------

TEST(Encoding, WritesRGBWhenEveryPixelIsOpaque) {
  auto png = NewPNGRenderer(8).value();
  png->SetBackground("#102030", 1);
  png->BeginShape("#ff0000");
  png->AddPolygon(Points{{0, 0}, {4, 0}, {4, 4}});
  const testing::DecodedPNG file = testing::DecodePNG(png->ToPNG().value());
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(file.colorType, 2);
  EXPECT_EQ(file.bitDepth, 8);
  EXPECT_EQ(file.chunks.front(), "IHDR");
  EXPECT_EQ(file.chunks.back(), "IEND");
  for (std::size_t i = 1; i + 1 < file.chunks.size(); ++i) {
    EXPECT_EQ(file.chunks[i], "IDAT");
  }
  EXPECT_EQ(std::vector<std::uint8_t>(file.rgba.begin(), file.rgba.begin() + 4),
            (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(std::vector<std::uint8_t>(file.rgba.end() - 4, file.rgba.end()),
            (std::vector<std::uint8_t>{16, 32, 48, 255}));
}

TEST(Encoding, WritesRGBAWithClearedTransparentPixelsAndStraightPartialAlpha) {
  auto png = NewPNGRenderer(4).value();
  png->BeginShape("#ff000000");  // alpha 0 but colour bytes set
  png->AddPolygon(Points{{0, 0}, {3, 0}, {3, 1}, {0, 1}});
  png->BeginShape("#4a8bd180");
  png->AddPolygon(Points{{0, 2}, {3, 2}, {3, 3}, {0, 3}});
  EXPECT_EQ(png->raster().At(0, 0), (RGBA{255, 0, 0, 0}));
  const testing::DecodedPNG file = testing::DecodePNG(png->ToPNG().value());
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(file.colorType, 6);
  const auto pixel = [&](std::size_t x, std::size_t y) {
    const std::uint8_t* p = &file.rgba[4 * (y * 4 + x)];
    return RGBA{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(0, 0), kClear);
  EXPECT_EQ(pixel(1, 2), (RGBA{74, 139, 209, 128}));  // the parsed colour, not premultiplied
}

// Opaque rows lose their alpha bytes four pixels at a time, then one by
// one: every colour byte must land in its place, at every leftover width.
TEST(Encoding, KeepsEveryColourByteOfOpaqueRowsInPlace) {
  for (std::uint32_t width = 1; width <= 13; ++width) {
    for (const std::uint32_t height : {1U, 3U}) {
      std::vector<std::uint8_t> rgba(std::size_t{4} * width * height);
      for (std::size_t i = 0; i < rgba.size(); ++i) {
        rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(7 * i + 1);
      }
      std::vector<std::uint8_t> out;
      ASSERT_TRUE(EncodePNG(rgba.data(), width, height, out, false, {true, true}));
      const testing::DecodedPNG file = testing::DecodePNG(out);
      ASSERT_TRUE(file.ok);
      EXPECT_EQ(file.colorType, 2);
      EXPECT_EQ(file.rgba, rgba) << width << " by " << height;
    }
  }
}

// The colour type and the clearing are decided eight pixels at a time and
// then pixel by pixel at a row's end: one odd pixel anywhere in a row of
// any width must be seen.
TEST(Encoding, SeesOneOddPixelAtEveryColumn) {
  const auto encode = [](const std::vector<std::uint8_t>& rgba, std::uint32_t width) {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(EncodePNG(rgba.data(), width, 3, out, false));
    return testing::DecodePNG(out);
  };
  for (const std::uint32_t width : {1U, 7U, 8U, 9U, 16U, 17U, 23U}) {
    const std::size_t bytes = std::size_t{4} * width * 3;
    std::vector<std::uint8_t> opaque(bytes);
    for (std::size_t i = 0; i < bytes; i += 4) {
      opaque[i] = 0x10;
      opaque[i + 3] = 255;
    }
    const testing::DecodedPNG full = encode(opaque, width);
    ASSERT_TRUE(full.ok);
    EXPECT_EQ(full.colorType, 2) << width;
    EXPECT_EQ(full.rgba, opaque);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = 4 * (std::size_t{width} + x);  // in the middle row
      // Opaque but for one pixel of alpha 254: colour type 6, kept as it is.
      std::vector<std::uint8_t> holed = opaque;
      holed[at + 3] = 254;
      const testing::DecodedPNG a = encode(holed, width);
      ASSERT_TRUE(a.ok);
      EXPECT_EQ(a.colorType, 6) << width << " " << x;
      EXPECT_EQ(a.rgba, holed) << width << " " << x;
      // Clear but for one pixel of colour under alpha 0: written as zeros.
      std::vector<std::uint8_t> hidden(bytes);
      hidden[at] = 255;
      const testing::DecodedPNG b = encode(hidden, width);
      ASSERT_TRUE(b.ok);
      EXPECT_EQ(b.rgba, std::vector<std::uint8_t>(bytes)) << width << " " << x;
    }
  }
}

// Above 96 pixels a row is filtered "up" exactly when the magnitudes of its
// differences to the row above, bytes read as signed, sum to less than an
// eighth of its own; a row equal to the one above goes up unless all zero.
// The sums are formed 32 bytes at a time in 16-bit lanes: rows of every
// length left over, at the tie, and long enough to fill the lanes.
TEST(Encoding, FiltersUpExactlyWhereItCostsLessThanAnEighth) {
  const auto magnitude = [](int v) { return std::min(v & 255, 256 - (v & 255)); };
  const auto wantUp = [&](const std::uint8_t* row, const std::uint8_t* above, std::size_t n) {
    std::uint64_t none = 0;
    std::uint64_t up = 0;
    for (std::size_t i = 0; i < n; ++i) {
      none += static_cast<std::uint64_t>(magnitude(row[i]));
      up += static_cast<std::uint64_t>(magnitude(row[i] - above[i]));
    }
    return std::equal(row, row + n, above) ? none != 0 : up * 8 < none;
  };
  std::mt19937 random(7);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same rows every run
  for (const std::uint32_t width : {97U, 100U, 104U, 111U, 2040U, 2100U}) {
    const std::size_t n = std::size_t{4} * width;
    std::vector<std::vector<std::uint8_t>> rows;
    const auto add = [&](std::vector<std::uint8_t> row) {
      for (std::size_t i = 3; i < n; i += 4) {
        row[i] = std::max<std::uint8_t>(row[i], 1);  // no alpha 0: every byte goes out as it is
      }
      rows.push_back(std::move(row));
    };
    // A row of `value` under one whose colour bytes are less by amounts
    // summing to `target`, so that up costs exactly `target`.
    const auto pair = [&](std::uint8_t value, std::size_t target) {
      std::vector<std::uint8_t> above(n, value);
      for (std::size_t i = 0; i < n && target > 0; ++i) {
        if (i % 4 != 3) {
          const std::size_t d = std::min<std::size_t>(target, value - 1U);
          above[i] = static_cast<std::uint8_t>(value - d);
          target -= d;
        }
      }
      add(above);
      add(std::vector<std::uint8_t>(n, value));
    };
    // Rows of 9 cost 9 n unfiltered: up wins below an eighth of that, not at it.
    for (const std::size_t target : {9 * n / 8 - 1, 9 * n / 8, (9 * n + 7) / 8, (9 * n + 7) / 8 + 1}) {
      pair(9, target);
    }
    // Bytes of 128, the largest magnitude, filling every lane to the brim.
    for (const std::size_t target : {16 * n - 1, 16 * n}) {
      pair(128, target);
    }
    // Equal rows: all zero (none), or with one byte set at either end (up).
    for (const std::size_t at : {n, std::size_t{3}, n - 1}) {
      for (int twice = 0; twice < 2; ++twice) {
        rows.emplace_back(n, 0);
        if (at < n) {
          rows.back()[at] = 1;
        }
      }
    }
    add(std::vector<std::uint8_t>(n, 200));
    add(rows.back());
    // Random rows, each some bytes away from the one before.
    for (int r = 0; r < 30; ++r) {
      std::vector<std::uint8_t> row = rows.back();
      const std::uint32_t changes = random() % static_cast<std::uint32_t>(n / 4 + 1);
      for (std::uint32_t c = 0; c < changes; ++c) {
        row[random() % n] = static_cast<std::uint8_t>(random());
      }
      add(row);
    }
    std::vector<std::uint8_t> rgba;
    for (const auto& row : rows) {
      rgba.insert(rgba.end(), row.begin(), row.end());
    }
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(EncodePNG(rgba.data(), width, static_cast<std::uint32_t>(rows.size()), out));
    const testing::DecodedPNG file = testing::DecodePNG(out);
    ASSERT_TRUE(file.ok);
    ASSERT_EQ(file.rgba, rgba);
    const std::optional<std::vector<std::uint8_t>> filtered = testing::Inflate(file.idat);
    ASSERT_TRUE(filtered);
    ASSERT_EQ(filtered->size(), rows.size() * (n + 1));
    EXPECT_EQ((*filtered)[0], 0);
    for (std::size_t y = 1; y < rows.size(); ++y) {
      EXPECT_EQ((*filtered)[y * (n + 1)], wantUp(rows[y].data(), rows[y - 1].data(), n) ? 2 : 0)
          << "row " << y << " of width " << width;
    }
  }
}

// The raster keeps what it knows of its alpha bytes through every write,
// and the encoder trusts it in place of looking at every pixel: each fact
// must hold of the pixels, and the file must be the one a full look gives.
TEST(Encoding, AlphaFactsHoldOfEveryPaintedRaster) {
  struct Step {
    enum Kind { background, colour, polygon, cover, circle, hole, firstPixel, lastPixel } kind;
    const char* text = "";
    double opacity = 1;
  };
  using S = Step;
  const std::vector<std::vector<Step>> paintings = {
      {},
      {{S::colour, "#4a8bd1"}, {S::polygon}},
      {{S::background, "#f0f0f0"}},
      {{S::background, "#f0f0f0"}, {S::colour, "#4a8bd1"}, {S::polygon}, {S::circle}},
      {{S::background, "#f0f0f0"}, {S::colour, "#4a8bd1"}, {S::hole}},
      {{S::background, "#f0f0f0"}, {S::colour, "#4a8bd180"}, {S::polygon}},
      {{S::background, "#f0f0f0"}, {S::colour, "#ff000000"}, {S::polygon}},
      {{S::background, "#f0f0f0"}, {S::colour, "#00000000"}, {S::circle}},
      {{S::background, "#f0f0f0", 0.5}, {S::colour, "#4a8bd1"}, {S::polygon}},
      {{S::background, "#f0f0f000"}, {S::colour, "#4a8bd1"}, {S::polygon}},
      {{S::colour, "#ff000000"}, {S::polygon}, {S::background, "#f0f0f0"}},
      {{S::colour, "#ff000000"}, {S::polygon}, {S::colour, "#4a8bd1"}, {S::circle}},
      {{S::colour, "#4a8bd1"}, {S::polygon}, {S::background, "#f0f0f0"}, {S::hole}, {S::circle}},
      {{S::colour, "#4a8bd1"}, {S::cover}},
      {{S::colour, "#4a8bd1"}, {S::cover}, {S::hole}},
      {{S::colour, "#4a8bd1"}, {S::cover}, {S::firstPixel}},
      {{S::colour, "#4a8bd1"}, {S::cover}, {S::lastPixel}},
  };
  for (const bool antialias : {false, true}) {
    for (std::size_t i = 0; i < paintings.size(); ++i) {
      for (const std::int64_t size : {12, 130}) {
        auto png = NewPNGRenderer(size, antialias).value();
        const double s = static_cast<double>(size);
        for (const Step& step : paintings[i]) {
          switch (step.kind) {
            case S::background:
              png->SetBackground(step.text, step.opacity);
              break;
            case S::colour:
              png->BeginShape(step.text);
              break;
            case S::polygon:
              png->AddPolygon(Points{{0.1 * s, 0.2 * s}, {0.9 * s, 0.3 * s}, {0.4 * s, 0.8 * s}});
              break;
            case S::cover:
              png->AddPolygon(Points{{-1, -1}, {s + 1, -1}, {s + 1, s + 1}, {-1, s + 1}});
              break;
            case S::circle:
              png->AddCircle({0.6 * s, 0.6 * s}, 0.25 * s, false);
              break;
            case S::hole:
              png->AddCircle({0.3 * s, 0.7 * s}, 0.2 * s, true);
              break;
            case S::firstPixel:
              png->AddCircle({0, 0}, 0, true);
              break;
            case S::lastPixel:
              png->AddCircle({s - 1, s - 1}, 0, true);
              break;
          }
        }
        const std::vector<std::uint8_t> file = png->ToPNG().value();  // anti-aliased, composites first
        const Raster& r = png->raster();
        const AlphaFacts facts = r.facts();
        bool opaque = true;
        bool clearIsZero = true;
        for (std::int64_t y = r.first(); y < r.end(); ++y) {
          for (std::int64_t x = r.first(); x < r.end(); ++x) {
            const RGBA p = r.At(x, y);
            opaque = opaque && p.A == 255;
            clearIsZero = clearIsZero && (p.A != 0 || p == kClear);
          }
        }
        const std::string which = "painting " + std::to_string(i) + (antialias ? " anti-aliased" : "") + " at " +
                                  std::to_string(size) + " px";
        EXPECT_TRUE(opaque || !facts.opaque) << which;
        EXPECT_TRUE(clearIsZero || !facts.clearIsZero) << which;
        // Known where pictures need them: over a background, and without one.
        EXPECT_TRUE(i != 3 || facts.opaque) << which;
        EXPECT_TRUE(i != 1 || facts.clearIsZero) << which;
        std::vector<std::uint8_t> looked;
        const auto side = static_cast<std::uint32_t>(r.width());
        ASSERT_TRUE(EncodePNG(r.bytes(), side, side, looked, antialias));
        EXPECT_EQ(file, looked) << which;
      }
    }
  }
}

TEST(Encoding, GivesIdenticalBytesEachTimeAndStaysValidAfterReuse) {
  const auto draw = [] {
    auto png = NewPNGRenderer(50).value();
    png->BeginShape("#abcdef");
    png->AddCircle({25, 25}, 20, false);
    png->AddCircle({25, 25}, 5, true);
    return png;
  };
  auto a = draw();
  auto b = draw();
  const std::vector<std::uint8_t> first = a->ToPNG().value();
  const std::vector<std::uint8_t> again = a->ToPNG().value();
  EXPECT_EQ(first, again);
  EXPECT_EQ(first, b->ToPNG().value());
  for (int i = 0; i < 5; ++i) {
    (void)canvas(100 + i)->ToPNG();
  }
  EXPECT_EQ(testing::DecodePNG(first).rgba, testing::DecodePNG(again).rgba);
  EXPECT_TRUE(testing::DecodePNG(first).ok);
}

TEST(Encoding, InvertedCircleMakesAnRGBAFileEvenOverABackground) {
  auto png = NewPNGRenderer(10).value();
  png->SetBackground("#ffffff", 1);
  png->BeginShape("#000000");
  png->AddCircle({5, 5}, 1, true);
  EXPECT_EQ(testing::DecodePNG(png->ToPNG().value()).colorType, 6);
}

TEST(BufferPool, LendsBuffersAndKeepsThemForReuse) {
  BufferPool pool;
  const std::uint8_t* data = nullptr;
  {
    BufferPool::Lease lease = pool.Get();
    lease->assign(1000, 7);
    data = lease->data();
  }
  EXPECT_EQ(pool.IdleCount(), 1U);
  BufferPool::Lease again = pool.Get();
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(again->capacity() >= 1000 ? again->data() : nullptr, data);
  EXPECT_EQ(pool.IdleCount(), 0U);
}

TEST(BufferPool, DropsHugeBuffersAndBoundsTheIdleOnes) {
  BufferPool pool;
  {
    BufferPool::Lease lease = pool.Get();
    lease->reserve(BufferPool::kMaxKeptCapacity + 1);
  }
  EXPECT_EQ(pool.IdleCount(), 0U);
  {
    std::vector<std::unique_ptr<BufferPool::Lease>> leases;
    for (std::size_t i = 0; i < BufferPool::kMaxIdle + 3; ++i) {
      leases.push_back(std::make_unique<BufferPool::Lease>(pool.Get()));
    }
  }
  EXPECT_EQ(pool.IdleCount(), BufferPool::kMaxIdle);
}

// One renderer exported from many threads at once while nothing draws, and
// drawing that waits for the exports: every export sees a whole picture.
TEST(Concurrency, ExportsShareTheRendererAndDrawingWaits) {
  auto png = NewPNGRenderer(64).value();
  png->BeginShape("#336699");
  png->AddCircle({32, 32}, 20, false);
  const std::vector<std::uint8_t> expected = png->ToPNG().value();
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        mismatches[t] += png->ToPNG().value() != expected ? 1 : 0;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(std::count(mismatches.begin(), mismatches.end(), 0), 8);

  // A drawer racing exporters: each export is either before or after the whole polygon.
  const std::vector<std::uint8_t> before = png->ToPNG().value();
  std::vector<std::vector<std::uint8_t>> seen(200);
  std::thread exporter([&] {
    for (auto& result : seen) {
      result = png->ToPNG().value();
    }
  });
  std::thread drawer([&] {
    png->BeginShape("#ff0000");
    png->AddPolygon(Points{{0, 0}, {63, 0}, {63, 63}, {0, 63}});
  });
  exporter.join();
  drawer.join();
  const std::vector<std::uint8_t> after = png->ToPNG().value();
  for (const auto& result : seen) {
    EXPECT_TRUE(result == before || result == after);
  }
}

}  // namespace
}  // namespace visagen::renderer
