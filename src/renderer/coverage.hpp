// Area coverage: how much of each pixel a set of polygons covers, exactly,
// for the anti-aliased raster.
//
// The shapes of one colour are gathered as directed edges in fixed point
// (1/4096 of a pixel) and swept row by row. Every piece of an edge inside
// one pixel adds to that pixel's cell two integers: its height (the cover,
// signed by the edge's direction) and its height times the sum of its two
// distances from the pixel's left side (twice the area it leaves to its
// left). A running sum of the covers along the row then gives, for each
// pixel, the signed area of the shapes inside it: the area to the right of
// every edge piece in the pixel, plus the full cover of every piece to its
// left. This is the signed-area accumulation of font rasterisers, in
// integers: sums of integers do not depend on their order, so the result is
// the same on every compiler, optimisation level and machine, and an edge
// that two shapes of one colour share (drawn once each way) cancels exactly,
// leaving no seam between them.
//
// The signed area is the integral of the winding number over the pixel. A
// shape that does not cross itself has winding 0 or its direction
// everywhere, so in a pixel that holds pieces of that one shape only, the
// magnitude of the sum is its coverage by the nonzero rule (held to one
// pixel where the pixel lies inside other shapes too). A row in which some
// pixel holds pieces of two shapes (or of one that may cross itself) is
// done exactly instead: cut into strips at the pieces' ends and crossings,
// in each strip only the pieces where the winding number leaves zero or
// comes back to it go into the cells, as the two sides of what is covered.
// So an overlap counts once, as in the SVG's one path per colour, and
// shapes that only touch still add up. A shape drawn again point for point
// (cells that coincide at some sizes) is left out before all this, which
// gives the same result with less work.
//
// An edge ending off the raster is clipped point by point: what lies left
// of it counts at the first column, what lies right of it at a column past
// the last, what lies above or below it nowhere. Vertices are rounded to the
// fixed grid (at most 1/8192 of a pixel away) and held to 2^18 pixels
// around the raster, so that every product of two differences fits 64 bits.
//
// Circles become polygons inscribed in them: per quarter n + 1 points
// r((1 - t^2) / (1 + t^2), 2t / (1 + t^2)) for t = k/n, which lie on the
// circle and need no trigonometry (so no library function whose last bit
// may differ between machines). The angle between neighbours is at most
// 2/n, so the polygon is within r(1 - cos(1/n)) < r / (2n^2) of the circle;
// n = ceil(sqrt(2048 r)) keeps that below 1/4096 of a pixel. A convex arc
// inside one pixel is at most 4 pixels long, so no pixel's coverage moves by
// more than 1/1024, a quarter of one level of 255, and typically by a tenth.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "renderer/renderer.hpp"

namespace visagen::renderer {

class AreaCoverage {
 public:
  // Subpixel units per pixel, and the coverage of a whole pixel.
  static constexpr std::int64_t kOne = 4096;
  static constexpr std::int64_t kFull = 2 * kOne * kOne;

  // An edge inside one row: 0 <= ya < yb <= kOne from the row's top.
  struct Piece {
    std::int64_t xa, ya, xb, yb, direction;
    std::int64_t outline;  // which shape it belongs to, or kComplex
  };
  // The outline of a polygon that may cross itself.
  static constexpr std::int64_t kComplex = -1;

  // For a raster covering pixels [first, end) in both directions.
  AreaCoverage(std::int64_t first, std::int64_t end);

  // A closed polygon (the last point joins the first); fewer than three
  // points add nothing. Its direction decides the sign of its winding.
  void AddPolygon(std::span<const Point> points);
  // A disc, clockwise in the image like the catalogue's polygons; a radius
  // that is not above 0 adds nothing, nor does a disc wholly off the raster.
  void AddCircle(Point center, double radius);

  // Calls visit(y, x, coverage) for every row of the raster that the
  // shapes reach, top to bottom: `coverage` holds the coverage of pixels x,
  // x + 1, ..., each from 0 to kFull. The edges are kept.
  template <class Visit>
  void Sweep(Visit&& visit) {
    using Target = std::remove_reference_t<Visit>;
    sweep([](void* target, std::int64_t y, std::int64_t x,
             std::span<const std::int32_t> coverage) { (*static_cast<Target*>(target))(y, x, coverage); },
          &visit);
  }

 private:
  struct Edge {
    std::int64_t x0, y0, x1, y1;  // y0 < y1, relative to the raster's first pixel
    std::int64_t direction;       // +1 drawn downwards, -1 upwards
    std::int64_t outline;
  };

  void addRowExactly();

  using RowVisitor = void (*)(void* target, std::int64_t y, std::int64_t x, std::span<const std::int32_t> coverage);
  void sweep(RowVisitor visitor, void* target);
  void addEdge(std::int64_t xa, std::int64_t ya, std::int64_t xb, std::int64_t yb, std::int64_t outline);
  bool addRowQuickly();
  [[nodiscard]] std::int64_t toFixed(double value) const;
  void addPiece(std::int64_t xa, std::int64_t ya, std::int64_t xb, std::int64_t yb, std::int64_t direction);
  void addColumns(std::int64_t xa, std::int64_t ya, std::int64_t xb, std::int64_t yb, std::int64_t direction);
  void addCell(std::int64_t column, std::int64_t fxa, std::int64_t fxb, std::int64_t dy);

  struct FixedPoint {
    std::int64_t x, y;
    friend bool operator==(const FixedPoint&, const FixedPoint&) = default;
  };
  // Whether this outline was added before; if not, remembers it.
  bool seen(std::vector<FixedPoint>& outline);
  static bool isSimple(std::span<const FixedPoint> outline);
  void addOutline(std::span<const FixedPoint> outline, bool simple);

  std::int64_t first_;
  std::int64_t width_;
  std::vector<Edge> edges_;
  std::vector<std::vector<FixedPoint>> outlines_;  // each from its smallest point on
  std::vector<std::array<double, 3>> circles_;     // centre and radius
  // One row's cells, one past the last column for what lies right of it.
  std::vector<std::int64_t> cover_;
  std::vector<std::int64_t> area_;
  std::vector<std::int64_t> owner_;  // the outline whose pieces a cell holds, -2 none
  std::int64_t outlineCount_ = 0;
  std::vector<std::int32_t> row_;
  std::vector<Piece> pieces_;  // the row's, for the nonzero rule where shapes overlap
  std::vector<std::int64_t> breaks_;
  std::vector<Piece> strip_;
  std::int64_t low_ = 0;  // the row's touched cells
  std::int64_t high_ = -1;
};

}  // namespace visagen::renderer
