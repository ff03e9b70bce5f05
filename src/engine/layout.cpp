/*
 * Splits an icon into a centred 4 by 4 grid and looks up which of its cells a named group fills.
 * The grid is computed once from size and padding ratio, then held by the layout engine.
 */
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
  // Adding 0.5 before truncating rounds the padding to the nearest pixel. Size 50 with ratio 0.08
  // gives 4, leaving 42 and cells of 10.
  const std::int64_t padding = numeric::TruncToInt64(std::fma(iconSize, paddingRatio, 0.5));
  const double size = iconSize - static_cast<double>(2 * padding);
  const std::int64_t cell = numeric::TruncToInt64(size * 0.25);
  // Half the leftover centres the grid: here (42 - 40) / 2 moves it from 4 to 5.
  const std::int64_t x = padding + numeric::TruncToInt64((size - static_cast<double>(4 * cell)) * 0.5);
  return {size, cell, x, x, padding};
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

}  // namespace visagen::engine
