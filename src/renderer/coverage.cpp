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

constexpr std::int64_t kNoOwner = -2;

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

void AreaCoverage::addEdge(std::int64_t xa, std::int64_t ya, std::int64_t xb, std::int64_t yb, std::int64_t outline) {
  if (ya == yb) {
    return;  // a horizontal edge covers nothing
  }
  // Stored downwards, so that one edge drawn both ways gives the same pieces
  // with opposite signs.
  Edge edge = ya < yb ? Edge{xa, ya, xb, yb, 1, outline} : Edge{xb, yb, xa, ya, -1, outline};
  const std::int64_t side = width_ * kOne;
  if (edge.y1 <= 0 || edge.y0 >= side || (edge.x0 >= side && edge.x1 >= side)) {
    return;  // above, below, or right of every pixel
  }
  edges_.push_back(edge);
}

namespace {

__extension__ typedef __int128 int128;  // NOLINT(modernize-use-using): __extension__ needs the typedef form

// The side of the line through a and b that c lies on: 1 left, -1 right, 0 on it.
template <class P>
int side(const P& a, const P& b, const P& c) {
  const int128 cross = int128{b.x - a.x} * (c.y - a.y) - int128{b.y - a.y} * (c.x - a.x);
  return cross > 0 ? 1 : cross < 0 ? -1 : 0;
}

// Whether two closed segments share a point.
template <class P>
bool meet(const P& a, const P& b, const P& c, const P& d) {
  const int abc = side(a, b, c);
  const int abd = side(a, b, d);
  const int cda = side(c, d, a);
  const int cdb = side(c, d, b);
  if (abc != abd && cda != cdb && abc * abd <= 0 && cda * cdb <= 0) {
    return true;
  }
  const auto within = [](const P& p, const P& q, const P& r) {  // r on the line pq: between them?
    return std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) && std::min(p.y, q.y) <= r.y &&
           r.y <= std::max(p.y, q.y);
  };
  return (abc == 0 && within(a, b, c)) || (abd == 0 && within(a, b, d)) || (cda == 0 && within(c, d, a)) ||
         (cdb == 0 && within(c, d, b));
}

// The catalogue's polygons have at most 6 points; beyond that nothing is
// assumed.
constexpr std::size_t kMaxCheckedPoints = 16;

}  // namespace

// Whether no two edges of the polygon that are not neighbours meet: then
// its winding number is 0 or its direction everywhere, and its pieces in a
// pixel add up to its coverage there.
template <class P>
bool isSimpleOutline(std::span<const P> outline) {
  const std::size_t n = outline.size();
  if (n > kMaxCheckedPoints) {
    return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 2; j < n; ++j) {
      if (i == 0 && j == n - 1) {
        continue;  // neighbours through the closing edge
      }
      if (meet(outline[i], outline[(i + 1) % n], outline[j], outline[(j + 1) % n])) {
        return false;
      }
    }
  }
  return true;
}

bool AreaCoverage::isSimple(std::span<const FixedPoint> outline) { return isSimpleOutline(outline); }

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

void AreaCoverage::addOutline(std::span<const FixedPoint> outline, bool simple) {
  const std::int64_t id = simple ? outlineCount_++ : kComplex;
  const std::size_t n = outline.size();
  for (std::size_t i = 0; i < n; ++i) {
    const FixedPoint& a = outline[i];
    const FixedPoint& b = outline[i + 1 < n ? i + 1 : 0];
    addEdge(a.x, a.y, b.x, b.y, id);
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
    addOutline(outline, isSimple(outline));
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
  addOutline(outline, true);  // inscribed in a circle: convex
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
// what lies right of the last a vertical piece past it. The piece is cut
// where it crosses either side, at most twice, and each part goes where it
// lies.
void AreaCoverage::addPiece(std::int64_t xa, std::int64_t ya, std::int64_t xb, std::int64_t yb,
                            std::int64_t direction) {
  const std::int64_t right = width_ * kOne;
  // Where the piece crosses the two sides, in order along it.
  std::array<std::array<std::int64_t, 2>, 2> cuts{};
  std::size_t count = 0;
  const auto cutAt = [&](std::int64_t boundary) {
    if ((xa < boundary && xb > boundary) || (xa > boundary && xb < boundary)) {
      cuts[count++] = {boundary, ya + std::abs(boundary - xa) * (yb - ya) / std::abs(xb - xa)};
    }
  };
  if (xa <= xb) {
    cutAt(0);
    cutAt(right);
  } else {
    cutAt(right);
    cutAt(0);
  }
  std::int64_t x = xa;
  std::int64_t y = ya;
  for (std::size_t i = 0; i <= count; ++i) {
    const std::int64_t nextX = i < count ? cuts[i][0] : xb;
    const std::int64_t nextY = i < count ? cuts[i][1] : yb;
    const std::int64_t low = std::min(x, nextX);
    const std::int64_t high = std::max(x, nextX);
    if (high <= 0) {
      addCell(0, 0, 0, (nextY - y) * direction);
    } else if (low >= right) {
      addCell(width_, 0, 0, (nextY - y) * direction);
    } else {
      addColumns(x, y, nextX, nextY, direction);
    }
    x = nextX;
    y = nextY;
  }
}

namespace {

// Where a piece is at height y of its row (between its ends).
std::int64_t xAt(const AreaCoverage::Piece& p, std::int64_t y) {
  return p.xa + floorDiv((y - p.ya) * (p.xb - p.xa), p.yb - p.ya);
}

}  // namespace

// Where no pixel of the row holds pieces of two shapes, or of a shape that
// may cross itself, each pixel's pieces add up to its coverage by the
// nonzero rule: the row goes into the cells as it is. Otherwise the cells
// are emptied again and it is false.
bool AreaCoverage::addRowQuickly() {
  const std::int64_t right = width_ * kOne;
  std::int64_t markedLow = width_ + 1;
  std::int64_t markedHigh = -1;
  bool quick = true;
  for (const Piece& p : pieces_) {
    // The cells a piece reaches lie between its ends' columns.
    const std::int64_t from = std::clamp(std::min(p.xa, p.xb), std::int64_t{0}, right) / kOne;
    const std::int64_t to = std::clamp(std::max(p.xa, p.xb), std::int64_t{0}, right) / kOne;
    for (std::int64_t c = from; c <= to && quick; ++c) {
      std::int64_t& owner = owner_[static_cast<std::size_t>(c)];
      quick = p.outline != kComplex && (owner == kNoOwner || owner == p.outline);
      owner = p.outline;
    }
    markedLow = std::min(markedLow, from);
    markedHigh = std::max(markedHigh, to);
    if (!quick) {
      break;
    }
    addPiece(p.xa, p.ya, p.xb, p.yb, p.direction);
  }
  if (markedLow <= markedHigh) {
    std::fill(owner_.begin() + markedLow, owner_.begin() + markedHigh + 1, kNoOwner);
  }
  if (!quick && low_ <= high_) {
    std::fill(cover_.begin() + low_, cover_.begin() + high_ + 1, 0);
    std::fill(area_.begin() + low_, area_.begin() + high_ + 1, 0);
    low_ = width_ + 1;
    high_ = -1;
  }
  return quick;
}

// The nonzero rule, exactly: the row is cut into strips at every end of a
// piece and every crossing of two, so that inside a strip no two pieces
// cross and they lie in one order from left to right. Walking that order,
// the winding number changes by each piece's direction; only the pieces
// where it leaves zero and where it comes back to it bound what is covered,
// and they go into the cells as the left (+1) and right (-1) sides of that.
// Where shapes only touch this gives what adding them up would; where they
// overlap it counts the overlap once.
void AreaCoverage::addRowExactly() {
  breaks_.clear();
  breaks_.push_back(0);
  breaks_.push_back(kOne);
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    const Piece& p = pieces_[i];
    breaks_.push_back(p.ya);
    breaks_.push_back(p.yb);
    for (std::size_t j = i + 1; j < pieces_.size(); ++j) {
      const Piece& q = pieces_[j];
      const std::int64_t top = std::max(p.ya, q.ya);
      const std::int64_t bottom = std::min(p.yb, q.yb);
      if (top >= bottom) {
        continue;
      }
      const std::int64_t above = xAt(p, top) - xAt(q, top);
      const std::int64_t below = xAt(p, bottom) - xAt(q, bottom);
      if ((above < 0 && below > 0) || (above > 0 && below < 0)) {
        // above / (above - below) of the way down, both of one sign.
        const std::int64_t magnitude = std::abs(above);
        breaks_.push_back(top + (bottom - top) * magnitude / (magnitude + std::abs(below)));
      }
    }
  }
  std::sort(breaks_.begin(), breaks_.end());
  breaks_.erase(std::unique(breaks_.begin(), breaks_.end()), breaks_.end());
  for (std::size_t b = 0; b + 1 < breaks_.size(); ++b) {
    const std::int64_t top = breaks_[b];
    const std::int64_t bottom = breaks_[b + 1];
    strip_.clear();
    for (const Piece& p : pieces_) {
      if (p.ya <= top && p.yb >= bottom) {
        strip_.push_back({xAt(p, top), top, xAt(p, bottom), bottom, p.direction, p.outline});
      }
    }
    // A total order, so that the result does not depend on how the sort
    // treats equal elements.
    std::sort(strip_.begin(), strip_.end(), [](const Piece& a, const Piece& b) {
      const std::int64_t am = a.xa + a.xb;
      const std::int64_t bm = b.xa + b.xb;
      if (am != bm) {
        return am < bm;
      }
      if (a.xa != b.xa) {
        return a.xa < b.xa;
      }
      return a.direction < b.direction;
    });
    std::int64_t winding = 0;
    for (const Piece& p : strip_) {
      const std::int64_t before = winding;
      winding += p.direction;
      if (before == 0 && winding != 0) {
        addPiece(p.xa, p.ya, p.xb, p.yb, 1);
      } else if (before != 0 && winding == 0) {
        addPiece(p.xa, p.ya, p.xb, p.yb, -1);
      }
    }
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
  owner_.assign(cells, kNoOwner);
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
    pieces_.clear();
    for (const Edge& e : active) {
      const std::int64_t ya = std::max(e.y0, top);
      const std::int64_t yb = std::min(e.y1, bottom);
      if (ya < yb) {
        const std::int64_t span = e.y1 - e.y0;
        const std::int64_t xa = e.x0 + floorDiv((ya - e.y0) * (e.x1 - e.x0), span);
        const std::int64_t xb = e.x0 + floorDiv((yb - e.y0) * (e.x1 - e.x0), span);
        pieces_.push_back({xa, ya - top, xb, yb - top, e.direction, e.outline});
      }
    }
    if (!addRowQuickly()) {
      addRowExactly();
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
