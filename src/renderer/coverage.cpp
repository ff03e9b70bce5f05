#include "renderer/coverage.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "numeric/convert.hpp"

namespace visagen::renderer {
namespace {

// Vertices are held to this many subpixel units around the raster (2^18
// pixels): every difference of two coordinates then fits 31 bits and every
// product of two differences 62.
constexpr std::int64_t kLimit = std::int64_t{1} << 30;
// The fixed grid itself, before the raster's origin is taken off.
constexpr std::int64_t kOuterLimit = std::int64_t{1} << 40;

// The most points per quarter circle: the tolerance holds up to a radius of
// 8192 pixels, beyond it the polygon is coarser but still inscribed.
constexpr std::int64_t kMaxQuarterPoints = 4096;

std::int64_t floorDiv(std::int64_t numerator, std::int64_t denominator) {  // denominator > 0
  std::int64_t quotient = numerator / denominator;
  if (numerator % denominator != 0 && numerator < 0) {
    --quotient;
  }
  return quotient;
}

}  // namespace

AreaCoverage::AreaCoverage(std::int64_t first, std::int64_t end) : first_(first), width_(end - first) {}

std::int64_t AreaCoverage::toFixed(double value) const {
  const std::int64_t grid = std::clamp(numeric::RoundToInt64(value * kOne), -kOuterLimit, kOuterLimit);
  return std::clamp(grid - first_ * kOne, -kLimit, kLimit);
}

void AreaCoverage::addEdge(std::int64_t xa, std::int64_t ya, std::int64_t xb, std::int64_t yb) {
  if (ya == yb) {
    return;  // a horizontal edge covers nothing
  }
  // Stored downwards, so that one edge drawn both ways gives the same pieces
  // with opposite signs.
  Edge edge = ya < yb ? Edge{xa, ya, xb, yb, 1} : Edge{xb, yb, xa, ya, -1};
  const std::int64_t side = width_ * kOne;
  if (edge.y1 <= 0 || edge.y0 >= side || (edge.x0 >= side && edge.x1 >= side)) {
    return;  // above, below, or right of every pixel
  }
  edges_.push_back(edge);
}

bool AreaCoverage::seen(std::vector<FixedPoint>& outline) {
  // The same outline drawn from another point is the same shape: compared
  // from its smallest point on.
  const auto smallest = std::min_element(outline.begin(), outline.end(), [](const FixedPoint& a, const FixedPoint& b) {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
  std::rotate(outline.begin(), smallest, outline.end());
  if (std::find(outlines_.begin(), outlines_.end(), outline) != outlines_.end()) {
    return true;
  }
  outlines_.push_back(outline);
  return false;
}

void AreaCoverage::addOutline(std::span<const FixedPoint> outline) {
  const std::size_t n = outline.size();
  for (std::size_t i = 0; i < n; ++i) {
    const FixedPoint& a = outline[i];
    const FixedPoint& b = outline[i + 1 < n ? i + 1 : 0];
    addEdge(a.x, a.y, b.x, b.y);
  }
}

void AreaCoverage::AddPolygon(std::span<const Point> points) {
  if (points.size() < 3 || width_ == 0) {
    return;
  }
  std::vector<FixedPoint> outline(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    outline[i] = {toFixed(points[i].X), toFixed(points[i].Y)};
  }
  if (!seen(outline)) {
    addOutline(outline);
  }
}

void AreaCoverage::AddCircle(Point center, double radius) {
  if (!(radius > 0) || !std::isfinite(radius) || !std::isfinite(center.X) || !std::isfinite(center.Y) || width_ == 0) {
    return;
  }
  const auto first = static_cast<double>(first_);
  const auto end = static_cast<double>(first_ + width_);
  if (center.X + radius <= first || center.X - radius >= end || center.Y + radius <= first ||
      center.Y - radius >= end) {
    return;
  }
  const std::array<double, 3> circle = {center.X, center.Y, radius};
  if (std::find(circles_.begin(), circles_.end(), circle) != circles_.end()) {
    return;
  }
  circles_.push_back(circle);
  const double wanted = std::ceil(std::sqrt(2048 * radius));
  const std::int64_t n = wanted >= static_cast<double>(kMaxQuarterPoints)
                             ? kMaxQuarterPoints
                             : std::max<std::int64_t>(1, static_cast<std::int64_t>(wanted));
  // The first quarter, from angle 0 (right of the centre) towards 90 degrees
  // (below it); the other three are the same points turned.
  std::vector<Point> quarter(static_cast<std::size_t>(n));
  for (std::int64_t k = 0; k < n; ++k) {
    const double t = static_cast<double>(k) / static_cast<double>(n);
    const double t2 = t * t;
    const double d = 1 + t2;
    quarter[static_cast<std::size_t>(k)] = {radius * ((1 - t2) / d), radius * ((t + t) / d)};
  }
  std::vector<FixedPoint> outline;
  outline.reserve(4 * quarter.size());
  const auto add = [&](double x, double y) { outline.push_back({toFixed(x), toFixed(y)}); };
  for (const Point& q : quarter) {
    add(center.X + q.X, center.Y + q.Y);
  }
  for (const Point& q : quarter) {
    add(center.X - q.Y, center.Y + q.X);
  }
  for (const Point& q : quarter) {
    add(center.X - q.X, center.Y - q.Y);
  }
  for (const Point& q : quarter) {
    add(center.X + q.Y, center.Y - q.X);
  }
  addOutline(outline);
}

void AreaCoverage::addCell(std::int64_t column, std::int64_t fxa, std::int64_t fxb, std::int64_t dy) {
  if (dy == 0) {
    return;
  }
  const auto c = static_cast<std::size_t>(column);
  cover_[c] += dy;
  area_[c] += dy * (fxa + fxb);
  low_ = std::min(low_, column);
  high_ = std::max(high_, column);
}

// A piece inside one row (0 <= ya < yb <= kOne, relative to the row's top)
// whose ends both lie on the raster's columns, 0 to width * kOne, cut at
// every column boundary it crosses.
void AreaCoverage::addColumns(std::int64_t xa, std::int64_t ya, std::int64_t xb, std::int64_t yb,
                              std::int64_t direction) {
  const std::int64_t ca = xa / kOne;
  const std::int64_t cb = xb / kOne;
  if (ca == cb) {
    addCell(ca, xa - ca * kOne, xb - ca * kOne, (yb - ya) * direction);
    return;
  }
  const std::int64_t height = yb - ya;
  std::int64_t x = xa;
  std::int64_t y = ya;
  if (xa < xb) {
    for (std::int64_t c = ca; c < cb; ++c) {
      const std::int64_t boundary = (c + 1) * kOne;
      const std::int64_t at = ya + (boundary - xa) * height / (xb - xa);
      addCell(c, x - c * kOne, kOne, (at - y) * direction);
      x = boundary;
      y = at;
    }
    addCell(cb, 0, xb - cb * kOne, (yb - y) * direction);
  } else {
    for (std::int64_t c = ca; c > cb; --c) {
      const std::int64_t boundary = c * kOne;
      const std::int64_t at = ya + (xa - boundary) * height / (xa - xb);
      addCell(c, x - c * kOne, 0, (at - y) * direction);
      x = boundary;
      y = at;
    }
    addCell(cb, kOne, xb - cb * kOne, (yb - y) * direction);
  }
}

// A piece inside one row, clipped point by point to the raster's columns:
// what lies left of the first column is a vertical piece on its left side,
// what lies right of the last a vertical piece past it.
void AreaCoverage::addPiece(std::int64_t xa, std::int64_t ya, std::int64_t xb, std::int64_t yb,
                            std::int64_t direction) {
  const std::int64_t right = width_ * kOne;
  const auto split = [&](std::int64_t boundary) {
    const std::int64_t at = ya + std::abs(boundary - xa) * (yb - ya) / std::abs(xb - xa);
    addPiece(xa, ya, boundary, at, direction);
    addPiece(boundary, at, xb, yb, direction);
  };
  if (xa <= 0 && xb <= 0) {
    addCell(0, 0, 0, (yb - ya) * direction);
  } else if (xa >= right && xb >= right) {
    addCell(width_, 0, 0, (yb - ya) * direction);
  } else if (xa < 0 || xb < 0) {
    split(0);
  } else if (xa > right || xb > right) {
    split(right);
  } else {
    addColumns(xa, ya, xb, yb, direction);
  }
}

void AreaCoverage::sweep(RowVisitor visitor, void* target) {
  if (edges_.empty() || width_ == 0) {
    return;
  }
  // Integer sums do not depend on their order, so neither does the result
  // on the order of equal keys.
  std::sort(edges_.begin(), edges_.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
  const auto cells = static_cast<std::size_t>(width_ + 1);
  cover_.assign(cells, 0);
  area_.assign(cells, 0);
  row_.resize(static_cast<std::size_t>(width_));
  low_ = width_ + 1;
  high_ = -1;

  std::vector<Edge> active;
  std::size_t next = 0;
  std::int64_t row = std::max<std::int64_t>(0, floorDiv(edges_.front().y0, kOne));
  while (row < width_) {
    if (active.empty()) {
      if (next == edges_.size()) {
        break;
      }
      row = std::max(row, floorDiv(edges_[next].y0, kOne));
      if (row >= width_) {
        break;
      }
    }
    const std::int64_t top = row * kOne;
    const std::int64_t bottom = top + kOne;
    while (next < edges_.size() && edges_[next].y0 < bottom) {
      active.push_back(edges_[next++]);
    }
    for (const Edge& e : active) {
      const std::int64_t ya = std::max(e.y0, top);
      const std::int64_t yb = std::min(e.y1, bottom);
      if (ya < yb) {
        const std::int64_t span = e.y1 - e.y0;
        const std::int64_t xa = e.x0 + floorDiv((ya - e.y0) * (e.x1 - e.x0), span);
        const std::int64_t xb = e.x0 + floorDiv((yb - e.y0) * (e.x1 - e.x0), span);
        addPiece(xa, ya - top, xb, yb - top, e.direction);
      }
    }
    active.erase(std::remove_if(active.begin(), active.end(), [&](const Edge& e) { return e.y1 <= bottom; }),
                 active.end());

    if (low_ <= high_ && low_ < width_) {
      // The covers of a row add up to nothing unless a shape runs on past
      // the last column, whose edge there was never stored: then the rest
      // of the row is covered as the last cell leaves it.
      std::int64_t run = 0;
      std::int64_t x = low_;
      const std::int64_t last = std::min(high_, width_ - 1);
      for (; x <= last; ++x) {
        const auto c = static_cast<std::size_t>(x);
        run += cover_[c];
        const std::int64_t signedArea = run * 2 * kOne - area_[c];
        row_[static_cast<std::size_t>(x - low_)] = static_cast<std::int32_t>(std::min(std::abs(signedArea), kFull));
      }
      const auto rest = static_cast<std::int32_t>(std::min(std::abs(run * 2 * kOne), kFull));
      for (; x < width_ && rest != 0; ++x) {
        row_[static_cast<std::size_t>(x - low_)] = rest;
      }
      visitor(target, row + first_, low_ + first_,
              std::span<const std::int32_t>(row_.data(), static_cast<std::size_t>(x - low_)));
    }
    if (low_ <= high_) {
      std::fill(cover_.begin() + low_, cover_.begin() + high_ + 1, 0);
      std::fill(area_.begin() + low_, area_.begin() + high_ + 1, 0);
    }
    low_ = width_ + 1;
    high_ = -1;
    ++row;
  }
}

}  // namespace visagen::renderer
