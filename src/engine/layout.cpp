#include "engine/layout.hpp"

#include <array>
#include <cmath>

#include "numeric/convert.hpp"

namespace visagen::engine {
namespace {

constexpr std::array<Position, 8> kSides = {{{1, 0}, {2, 0}, {2, 3}, {1, 3}, {0, 1}, {3, 1}, {3, 2}, {0, 2}}};
constexpr std::array<Position, 4> kCorners = {{{0, 0}, {3, 0}, {3, 3}, {0, 3}}};
constexpr std::array<Position, 4> kCenter = {{{1, 1}, {2, 1}, {2, 2}, {1, 2}}};

}  // namespace

// The generator bounds sizes to 2^53, so the saturating conversions below are
// exact truncations there; they only keep out-of-range input defined.
Grid NewGrid(double iconSize, double paddingRatio) {
  const std::int64_t padding = numeric::TruncToInt64(std::fma(iconSize, paddingRatio, 0.5));
  const double size = iconSize - static_cast<double>(2 * padding);
  const std::int64_t cell = numeric::TruncToInt64(size * 0.25);
  const std::int64_t x = padding + numeric::TruncToInt64((size - static_cast<double>(4 * cell)) * 0.5);
  return {size, cell, x, x, padding};
}

Point Grid::CellToCoordinate(std::int64_t cellX, std::int64_t cellY) const {
  return {static_cast<double>(X + cellX * Cell), static_cast<double>(Y + cellY * Cell)};
}

LayoutEngine NewLayoutEngine(double iconSize, double paddingRatio) {
  return LayoutEngine(NewGrid(iconSize, paddingRatio));
}

std::span<const Position> LayoutEngine::GetShapePositions(std::string_view shapeType) {
  if (shapeType == "sides") {
    return kSides;
  }
  if (shapeType == "corners") {
    return kCorners;
  }
  if (shapeType == "center") {
    return kCenter;
  }
  return {};
}

TransformedPosition LayoutEngine::GetTransformedPosition(std::int64_t cellX, std::int64_t cellY,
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

}  // namespace visagen::engine
