/*
 * Checks how a point or box inside a cell is turned in quarter steps and moved to the cell's place
 * in the icon, and how the fixed-capacity list stops at its limits.
 */
#include "engine/model.hpp"

#include <gtest/gtest.h>

namespace visagen::engine {
namespace {

Point turn(std::int64_t rotation, double x, double y, double w = 0, double h = 0) {
  return Transform{10, 20, 8, rotation}.TransformIconPoint(x, y, w, h);
}

TEST(TransformIconPoint, TurnsAboutTheCellCentre) {
  EXPECT_EQ(turn(0, 1, 2), (Point{11, 22}));
  // One turn gives x = 10 + 8 - 2 = 16 and y = 20 + 1 = 21.
  EXPECT_EQ(turn(1, 1, 2), (Point{16, 21}));
  EXPECT_EQ(turn(2, 1, 2), (Point{17, 26}));
  EXPECT_EQ(turn(3, 1, 2), (Point{12, 27}));
}

TEST(TransformIconPoint, TakesRotationsModuloFourAndNeverTurnsNegativeOnes) {
  const std::pair<std::int64_t, std::int64_t> sameAs[] = {{4, 0},  {8, 0},  {5, 1},  {7, 3},
                                                          {-1, 0}, {-2, 0}, {-3, 0}, {-5, 0}};
  for (const auto& [rotation, equivalent] : sameAs) {
    EXPECT_EQ(turn(rotation, 1, 2), turn(equivalent, 1, 2)) << rotation;
  }
  // A wrapping modulo would make -1 equal to 3; here it means no turn.
  EXPECT_NE(turn(-1, 1, 2), turn(3, 1, 2));
}

TEST(TransformIconPoint, QuarterTurnMovesCornersClockwise) {
  // With y pointing down, top left goes to top right, which is clockwise on screen.
  const Transform t{0, 0, 10, 1};
  EXPECT_EQ(t.TransformIconPoint(0, 0, 0, 0), (Point{10, 0}));
  EXPECT_EQ(t.TransformIconPoint(10, 0, 0, 0), (Point{10, 10}));
  EXPECT_EQ(t.TransformIconPoint(10, 10, 0, 0), (Point{0, 10}));
  EXPECT_EQ(t.TransformIconPoint(0, 10, 0, 0), (Point{0, 0}));
}

TEST(TransformIconPoint, GivesABoxItsNewTopLeftCorner) {
  // The turned box starts where its old bottom-left corner (1, 6) lands: x = 10 - 2 - 4 = 4, y =
  // 1.
  EXPECT_EQ((Transform{0, 0, 10, 1}.TransformIconPoint(1, 2, 3, 4)), (Point{4, 1}));
}

// Lists hold what fits and refuse more: past the capacity is a bug that
// ends the process with the reason, in every build, never a write beyond.
TEST(StaticVectorDeathTest, HoldsItsCapacityAndAbortsBeyondIt) {
  StaticVector<int, 2> list{1, 2};
  EXPECT_EQ(list.size(), 2U);
  // The statement runs in a child process, so the list here still holds two items for the next
  // check.
  EXPECT_DEATH(list.push_back(3), "StaticVector is full");
  EXPECT_DEATH((void)list.emplace_back(), "StaticVector is full");
  StaticVector<int, 2> empty;
  EXPECT_DEATH(empty.pop_back(), "pop_back on an empty StaticVector");
}

}  // namespace
}  // namespace visagen::engine
