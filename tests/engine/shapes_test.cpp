/*
 * Checks the shape drawing code by running it against a renderer that stores its calls instead of
 * painting. The helpers outer and center build a fresh recorder, wrap it in a Graphics, draw one
 * shape and hand back the recorded list, so no state passes from one test to the next. Expected
 * coordinates are compared within 1e-12, while two drawings that should come from the same shape
 * are compared exactly.
 */
#include "engine/shapes.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace visagen::engine {
namespace {

// Filled by position in Recorder's brace lists, so a change in the order of the fields must be
// made there too.
struct Drawn {
  std::vector<Point> polygon;  // empty for a circle
  Point center;
  double radius = 0;
  bool circle = false;
  bool invert = false;
};

class Recorder final : public Renderer {
 public:
  void AddPolygon(std::span<const Point> points) override {
    // The span is only a view of the caller's points, so they are copied to stay readable after
    // the call.
    drawn.push_back({{points.begin(), points.end()}, {}, 0, false, false});
  }
  void AddCircle(Point center, double radius, bool invert) override {
    drawn.push_back({{}, center, radius, true, invert});
  }
  std::vector<Drawn> drawn;
};

using Points = std::vector<Point>;

std::vector<Drawn> outer(std::int64_t index, double cell) {
  Recorder recorder;
  Graphics g = NewGraphics(recorder);
  RenderOuterShape(g, index, cell);
  return recorder.drawn;
}

// The position defaults to 0 because shape 13 draws nothing elsewhere; the shapes tested without
// it don't depend on it here.
std::vector<Drawn> center(std::int64_t index, double cell, double position = 0) {
  Recorder recorder;
  Graphics g = NewGraphics(recorder);
  RenderCenterShape(g, index, cell, position);
  return recorder.drawn;
}

void expectPoints(const Points& actual, const Points& expected) {
  // A fatal failure leaves only this helper, not the test that called it, but it does keep the
  // loop from indexing past the shorter list.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i].X, expected[i].X, 1e-12) << i;
    EXPECT_NEAR(actual[i].Y, expected[i].Y, 1e-12) << i;
  }
}

void expectCircle(const Drawn& d, Point centre, double radius, bool invert) {
  ASSERT_TRUE(d.circle);
  EXPECT_NEAR(d.center.X, centre.X, 1e-12);
  EXPECT_NEAR(d.center.Y, centre.Y, 1e-12);
  EXPECT_NEAR(d.radius, radius, 1e-12);
  EXPECT_EQ(d.invert, invert);
}

bool sameDrawing(const std::vector<Drawn>& a, const std::vector<Drawn>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Exact comparison works because both sides run the same arithmetic on the same cell size, so
    // even the last bit should agree.
    if (a[i].polygon != b[i].polygon || a[i].circle != b[i].circle || a[i].center != b[i].center ||
        a[i].radius != b[i].radius || a[i].invert != b[i].invert) {
      return false;
    }
  }
  return true;
}

TEST(Graphics, PolygonInversionReversesThePoints) {
  Recorder recorder;
  Graphics g = NewGraphics(recorder);
  const Points abc = {{1, 2}, {3, 4}, {5, 6}};
  g.AddPolygon(abc, false);
  g.AddPolygon(abc, true);
  EXPECT_EQ(recorder.drawn[0].polygon, abc);
  EXPECT_EQ(recorder.drawn[1].polygon, (Points{{5, 6}, {3, 4}, {1, 2}}));
}

TEST(Graphics, CircleTakesItsBoundingSquare) {
  Recorder recorder;
  Graphics g = NewGraphics(recorder);
  // Left 2, top 2 and size 6 give the centre 2 + 6 / 2 = 5 and the radius 3. Inversion reaches the
  // renderer as a flag, since a circle has no point order to reverse.
  g.AddCircle(2, 2, 6, true);
  expectCircle(recorder.drawn[0], {5, 5}, 3, true);
}

TEST(Graphics, TriangleDropsCornerRModuloFour) {
  const auto triangle = [](std::int64_t r) {
    Recorder recorder;
    Graphics g = NewGraphics(recorder);
    g.AddTriangle(0, 0, 10, 20, r);
    return recorder.drawn[0].polygon;
  };
  // The corners run (10, 0), (10, 20), (0, 20), (0, 0), and r picks the one left out: 0 drops (10,
  // 0), 3 drops (0, 0). The other three keep their order.
  EXPECT_EQ(triangle(0), (Points{{10, 20}, {0, 20}, {0, 0}}));
  EXPECT_EQ(triangle(1), (Points{{10, 0}, {0, 20}, {0, 0}}));
  EXPECT_EQ(triangle(2), (Points{{10, 0}, {10, 20}, {0, 0}}));
  EXPECT_EQ(triangle(3), (Points{{10, 0}, {10, 20}, {0, 20}}));
  EXPECT_EQ(triangle(4), triangle(0));
  EXPECT_EQ(triangle(7), triangle(3));
}

TEST(RenderOuterShape, DrawsOnePrimitivePerIndex) {
  const double c = 10;
  expectPoints(outer(0, c)[0].polygon, {{10, 10}, {0, 10}, {0, 0}});
  expectPoints(outer(1, c)[0].polygon, {{10, 10}, {0, 10}, {0, 5}});
  expectPoints(outer(2, c)[0].polygon, {{5, 0}, {10, 5}, {5, 10}, {0, 5}});
  expectCircle(outer(3, c)[0], {5, 5}, 10.0 / 3, false);
  for (std::int64_t index = 0; index < 16; ++index) {
    EXPECT_EQ(outer(index, c).size(), 1U) << index;
  }
  EXPECT_TRUE(sameDrawing(outer(4, c), outer(0, c)));
  EXPECT_TRUE(sameDrawing(outer(7, c), outer(3, c)));
  // Negative indices follow C++'s remainder, which keeps the sign: -4 leaves 0 and draws shape 0,
  // but -1 stays -1 and matches no shape.
  EXPECT_TRUE(sameDrawing(outer(-4, c), outer(0, c)));
  EXPECT_TRUE(outer(-1, c).empty());
}

TEST(RenderCenterShape, DrawsTheCatalogueAtCellTen) {
  const double c = 10;
  expectPoints(center(0, c)[0].polygon, {{0, 0}, {10, 0}, {10, 1.6}, {5.8, 10}, {0, 10}});
  expectPoints(center(1, c)[0].polygon, {{10, 0}, {10, 8}, {5, 0}});
  expectPoints(center(2, c)[0].polygon, {{3, 3}, {10, 3}, {10, 10}, {3, 10}});
  expectPoints(center(3, c)[0].polygon, {{2, 2}, {9, 2}, {9, 9}, {2, 9}});
  expectCircle(center(4, c)[0], {6.5, 6.5}, 2.5, false);
  expectPoints(center(6, c)[0].polygon, {{0, 0}, {10, 0}, {10, 7}, {4, 4}, {7, 10}, {0, 10}});
  expectPoints(center(7, c)[0].polygon, {{10, 5}, {10, 10}, {5, 10}});
  // The circle is centred on the cell's far corner and reaches to 16, well outside the cell of 10.
  expectCircle(center(13, c, 0)[0], {10, 10}, 6, false);
  // Shape 11 repeats shape 7, and the catalogue wraps after 14 entries: 14 gives 0, and 25 gives
  // 11.
  EXPECT_TRUE(sameDrawing(center(11, c), center(7, c)));
  EXPECT_TRUE(sameDrawing(center(14, c), center(0, c)));
  EXPECT_TRUE(sameDrawing(center(25, c), center(11, c)));
  EXPECT_TRUE(center(-3, c).empty());
}

TEST(RenderCenterShape, DrawsSecondPrimitivesInverted) {
  const double c = 10;
  const Points square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const auto five = center(5, c);
  // The size is asserted before the second element is read, which would otherwise be out of
  // bounds.
  ASSERT_EQ(five.size(), 2U);
  expectPoints(five[0].polygon, square);
  // The points run the opposite way round to the square's, which is what marks a polygon as a
  // hole.
  expectPoints(five[1].polygon, {{6.5, 9}, {9, 4}, {4, 4}});
  const auto nine = center(9, c);
  ASSERT_EQ(nine.size(), 2U);
  expectPoints(nine[1].polygon, {{3, 9}, {9, 9}, {9, 3}, {3, 3}});
  const auto ten = center(10, c);
  ASSERT_EQ(ten.size(), 2U);
  expectCircle(ten[1], {6.2, 6.2}, 2.6, true);
  const auto twelve = center(12, c);
  ASSERT_EQ(twelve.size(), 2U);
  expectPoints(twelve[1].polygon, {{2.5, 6.25}, {6.25, 10}, {10, 6.25}, {6.25, 2.5}});
  const auto eight = center(8, c);
  ASSERT_EQ(eight.size(), 3U);
  expectPoints(eight[2].polygon, {{10, 5}, {5, 10}, {5, 5}});
}

TEST(RenderCenterShape, ThresholdsOfShapesThreeFourAndNine) {
  // The gap on the far side is a tenth of the cell while small, 5 - 4.5 = 0.5, and 1 at cells 6
  // and 8; the near side goes from 1 to 2 at cell 6.
  expectPoints(center(3, 5)[0].polygon, {{1, 1}, {4.5, 1}, {4.5, 4.5}, {1, 4.5}});
  expectPoints(center(3, 6)[0].polygon, {{2, 2}, {5, 2}, {5, 5}, {2, 5}});
  expectPoints(center(3, 8)[0].polygon, {{2, 2}, {7, 2}, {7, 7}, {2, 7}});
  // The far gap is 0.14 of the cell until that exceeds 1: 7 - 6.02 = 0.98, but at cell 8 the 1.12
  // is cut to 1.
  expectPoints(center(9, 7)[1].polygon, {{2, 6.02}, {6.02, 6.02}, {6.02, 2}, {2, 2}});
  expectPoints(center(9, 8)[1].polygon, {{2, 7}, {7, 7}, {7, 2}, {2, 2}});
  expectPoints(center(9, 4)[1].polygon, {{2, 3.44}, {3.44, 3.44}, {3.44, 2}, {2, 2}});
  expectCircle(center(4, 3)[0], {2.5, 2.5}, 0.5, false);
}

TEST(RenderCenterShape, ShapeThirteenDrawsOnlyInTheFirstCell) {
  EXPECT_EQ(center(13, 10, 0).size(), 1U);
  for (const double position : {1.0, 2.0, 3.0}) {
    EXPECT_TRUE(center(13, 10, position).empty()) << position;
  }
}

}  // namespace
}  // namespace visagen::engine
