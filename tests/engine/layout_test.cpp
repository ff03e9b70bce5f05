/*
 * Checks the arithmetic that turns a size and a padding fraction into a 4 by 4 grid of whole-pixel
 * cells, and the turning of cells about its centre. The position lists at the end feed that
 * turning. Their order is part of the result, since the generator adds a shape's index in the list
 * to its rotation.
 */
#include "engine/layout.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace visagen::engine {
namespace {

TEST(NewGrid, SplitsLeftoverPixelsAroundTheGrid) {
  struct Row {
    double size;
    std::int64_t padding;
    double inner;
    std::int64_t cell, x;
  };
  // For size 50 the padding is trunc(4 + 0.5) = 4, the inner width 50 - 8 = 42 and the cell
  // trunc(42 / 4) = 10. The 2 pixels left are halved, so x = 4 + 1 = 5; for size 7 the single
  // leftover pixel halves to 0.
  const Row rows[] = {{1, 0, 1, 0, 0},         {7, 1, 5, 1, 1},    {16, 1, 14, 3, 2},   {32, 3, 26, 6, 4},
                      {50, 4, 42, 10, 5},      {64, 5, 54, 13, 6}, {100, 8, 84, 21, 8}, {256, 20, 216, 54, 20},
                      {512, 41, 430, 107, 42}, {2, 0, 2, 0, 1},    {3, 0, 3, 0, 1}};
  for (const Row& row : rows) {
    const Grid grid = NewGrid(row.size, 0.08);
    EXPECT_EQ(grid.Padding, row.padding) << row.size;
    EXPECT_EQ(grid.Size, row.inner) << row.size;
    EXPECT_EQ(grid.Cell, row.cell) << row.size;
    EXPECT_EQ(grid.X, row.x) << row.size;
    EXPECT_EQ(grid.Y, row.x) << row.size;
  }
}

TEST(NewGrid, RoundsThePaddingWithAFusedMultiplyAdd) {
  // 86 x 0.005813953488372092 lies just below 0.5: rounded on its own it
  // becomes 0.5 and the padding 1; fused with the + 0.5 it stays below 1.
  EXPECT_EQ(NewGrid(86, 0.005813953488372092).Padding, 0);
}

TEST(Grid, MapsCellsToTheirTopLeftPixel) {
  const Grid grid = NewGrid(64, 0.08);
  // 6 + 2 * 13 = 32 and 6 + 3 * 13 = 45.
  EXPECT_EQ(grid.CellToCoordinate(2, 3), (Point{32, 45}));
  EXPECT_EQ(grid.GetCellSize(), 13.0);
  const Grid tiny = NewGrid(3, 0.08);
  EXPECT_EQ(tiny.CellToCoordinate(3, 3), tiny.CellToCoordinate(0, 0));
}

TEST(LayoutEngine, TurnsCellsAboutTheGridCentre) {
  const LayoutEngine layout = NewLayoutEngine(64, 0.08);
  const auto at = [&](std::int64_t x, std::int64_t y, std::int64_t r) {
    const TransformedPosition p = layout.GetTransformedPosition(x, y, r);
    return Point{p.x, p.y};
  };
  const Grid& grid = layout.grid();
  // One turn maps (x, y) to (y, 3 - x), so (2,0) goes to (0,1); two turns give (1,3), three (3,2).
  EXPECT_EQ(at(2, 0, 1), grid.CellToCoordinate(0, 1));
  EXPECT_EQ(at(2, 0, 1), (Point{6, 19}));
  EXPECT_EQ(at(2, 0, 2), grid.CellToCoordinate(1, 3));
  EXPECT_EQ(at(2, 0, 3), grid.CellToCoordinate(3, 2));
  EXPECT_EQ(at(2, 0, 0), grid.CellToCoordinate(2, 0));
  // Negative rotations leave the cell where it is, while 5 counts as 5 % 4 = 1.
  EXPECT_EQ(at(2, 0, -1), grid.CellToCoordinate(2, 0));
  EXPECT_EQ(at(2, 0, 5), at(2, 0, 1));
}

TEST(LayoutEngine, ListsTheCellsOfEachGroupInOrder) {
  using P = std::vector<Position>;
  const auto cells = [](std::string_view type) {
    const auto span = LayoutEngine::GetShapePositions(type);
    return P(span.begin(), span.end());
  };
  EXPECT_EQ(cells("sides"), (P{{1, 0}, {2, 0}, {2, 3}, {1, 3}, {0, 1}, {3, 1}, {3, 2}, {0, 2}}));
  EXPECT_EQ(cells("corners"), (P{{0, 0}, {3, 0}, {3, 3}, {0, 3}}));
  EXPECT_EQ(cells("center"), (P{{1, 1}, {2, 1}, {2, 2}, {1, 2}}));
  // Names must match exactly, case and spaces included; others give an empty list and no error.
  for (const char* other : {"Sides", "side", "CENTER", "", "centre", "corners "}) {
    EXPECT_TRUE(cells(other).empty()) << other;
  }
}

}  // namespace
}  // namespace visagen::engine
