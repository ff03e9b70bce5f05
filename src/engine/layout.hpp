// The padded 4 by 4 grid of whole-pixel cells and the cell lists of the
// three shape groups.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/model.hpp"

namespace visagen::engine {

struct Grid {
  double Size = 0;           // image size minus twice the padding
  std::int64_t Cell = 0;     // side of one cell, whole pixels
  std::int64_t X = 0;        // image x of column 0
  std::int64_t Y = 0;        // image y of row 0 (always X)
  std::int64_t Padding = 0;  // border inset, whole pixels

  [[nodiscard]] double GetCellSize() const { return static_cast<double>(Cell); }
  // The image position of a cell's top-left corner; cells are 0 to 3.
  [[nodiscard]] Point CellToCoordinate(std::int64_t cellX, std::int64_t cellY) const {
    return {static_cast<double>(X + cellX * Cell), static_cast<double>(Y + cellY * Cell)};
  }
};

Grid NewGrid(double iconSize, double paddingRatio);

struct TransformedPosition {
  double x = 0;
  double y = 0;
  double cellSize = 0;
};

class LayoutEngine {
 public:
  explicit LayoutEngine(const Grid& grid) : grid_(grid) {}

  [[nodiscard]] const Grid& grid() const { return grid_; }

  // The cells of "sides", "corners" or "center", in their fixed order; no
  // cells for any other text (the comparison is exact and case-sensitive).
  [[nodiscard]] static std::span<const Position> GetShapePositions(std::string_view shapeType);

  // The cell turned about the grid's centre by `rotation` quarter turns
  // anticlockwise, as the image position of its top-left corner.
  [[nodiscard]] TransformedPosition GetTransformedPosition(std::int64_t cellX, std::int64_t cellY,
                                                           std::int64_t rotation) const {
    // Turn r takes (column, row) = (c[r], c[r + 1]) from c = (x, y, 3 - x, 3 - y):
    // (x, y), (y, 3 - x), (3 - x, 3 - y), (3 - y, x). A table instead of a
    // switch, as the turns of consecutive cells are unpredictable.
    const std::array<std::int64_t, 4> c = {cellX, cellY, 3 - cellX, 3 - cellY};
    const std::int64_t remainder = rotation % 4;
    const auto turn = static_cast<std::size_t>(remainder < 0 ? 0 : remainder);  // negative: no turn
    const Point p = grid_.CellToCoordinate(c[turn], c[(turn + 1) % 4]);
    return {p.X, p.Y, grid_.GetCellSize()};
  }

 private:
  Grid grid_;
};

LayoutEngine NewLayoutEngine(double iconSize, double paddingRatio);

}  // namespace visagen::engine
