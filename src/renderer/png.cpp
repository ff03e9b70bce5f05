#include "renderer/png.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "numeric/convert.hpp"
#include "numeric/number_format.hpp"
#include "renderer/buffer_pool.hpp"

namespace visagen::renderer {
namespace {

__extension__ typedef __int128 int128;            // NOLINT(modernize-use-using): __extension__ needs the typedef form
__extension__ typedef unsigned __int128 uint128;  // NOLINT(modernize-use-using)

// A pixel whose bytes lie in memory as R, G, B, A, whatever the byte order.
std::uint32_t pack(RGBA color) {
  const std::array<std::uint8_t, 4> bytes = {color.R, color.G, color.B, color.A};
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

RGBA unpack(std::uint32_t value) {
  std::array<std::uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &value, sizeof value);
  return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

// Opacity to alpha, held to the byte range (an opacity outside 0..1 would
// otherwise leave it); NaN gives 0.
std::uint8_t alphaByte(double opacity) {
  const double alpha = std::round(opacity * 255);
  if (!(alpha > 0)) {
    return 0;
  }
  return alpha >= 255 ? 255 : static_cast<std::uint8_t>(alpha);
}

// Coordinates below this in magnitude leave the differences of an edge
// below 2^31, so that a row offset times the edge's width fits 64 bits.
constexpr std::int64_t kSmallCoordinate = std::int64_t{1} << 30U;
bool smallCoordinate(std::int64_t v) { return v >= -kSmallCoordinate && v < kSmallCoordinate; }
bool smallPoint(const PixelPoint& p) { return smallCoordinate(p.X) && smallCoordinate(p.Y); }

// Where the edge from p1 to p2 crosses row y:
// p1.X + (y - p1.Y) * (p2.X - p1.X) / (p2.Y - p1.Y), truncated toward zero.
// Each difference spans up to 2^64 - 1, so the product needs all 128 bits of
// an unsigned integer: it is taken of the magnitudes, and the sign is put
// back after the division, which truncation toward zero allows. The quotient
// is at most |p2.X - p1.X| (y lies between the rows of the ends), so the
// crossing lies between p1.X and p2.X.
std::int64_t crossing(const PixelPoint& p1, const PixelPoint& p2, std::int64_t y) {
  // Pictures' coordinates are small: the product fits 64 bits, which gives
  // the same quotient in a fraction of the work.
  if (smallPoint(p1) && smallPoint(p2) && smallCoordinate(y)) {
    const std::int64_t dy = y - p1.Y;
    const std::int64_t dx = p2.X - p1.X;
    const std::int64_t span = p2.Y - p1.Y;
    const auto magnitude = [](std::int64_t v) { return static_cast<std::uint64_t>(v < 0 ? -v : v); };
    const auto offset = static_cast<std::int64_t>(magnitude(dy) * magnitude(dx) / magnitude(span));
    const bool negative = ((dy < 0) != (dx < 0)) != (span < 0);
    return p1.X + (negative ? -offset : offset);
  }
  const int128 dy = int128{y} - p1.Y;
  const int128 dx = int128{p2.X} - p1.X;
  const int128 span = int128{p2.Y} - p1.Y;
  const auto magnitude = [](int128 v) { return static_cast<uint128>(v < 0 ? -v : v); };
  const uint128 product = magnitude(dy) * magnitude(dx);
  // Pictures' coordinates are small: a 64-bit division where the numbers
  // fit gives the same quotient at a fraction of a 128-bit one's cost.
  const uint128 quotient =
      (product >> 64U) == 0 && (magnitude(span) >> 64U) == 0
          ? uint128{static_cast<std::uint64_t>(product) / static_cast<std::uint64_t>(magnitude(span))}
          : product / magnitude(span);
  const auto offset = static_cast<int128>(quotient);
  const bool negative = ((dy < 0) != (dx < 0)) != (span < 0);
  return static_cast<std::int64_t>(int128{p1.X} + (negative ? -offset : offset));
}

// Most rows cross a shape twice: an insertion sort, not a call.
void sortCrossings(std::span<std::int64_t> crossings) {
  for (std::size_t i = 1; i < crossings.size(); ++i) {
    const std::int64_t v = crossings[i];
    std::size_t j = i;
    for (; j > 0 && crossings[j - 1] > v; --j) {
      crossings[j] = crossings[j - 1];
    }
    crossings[j] = v;
  }
}

// The most points of a polygon filled by walking its edges (the pictures'
// have at most six); longer ones are filled row by row by getIntersections.
constexpr std::size_t kMaxWalkedPoints = 8;

// One edge's crossings with rows first, first + 1, ... end - 1, equal to
// crossing() at each row without a division per row. With k = |y - p1.Y|
// the crossing is p1.X + sign(dx) * floor(k |dx| / |dy|): the truncation of
// the quotient toward zero, whose sign is that of dx since y - p1.Y and dy
// share theirs. k moves by one per row (up where p1 is the edge's upper end,
// down where it is the lower), so the quotient moves by |dx| / |dy| and the
// remainder by |dx| mod |dy|, carrying one where it leaves 0 to |dy| - 1.
struct EdgeWalk {
  std::int64_t first;
  std::int64_t end;
  std::int64_t x;         // the crossing at the current row
  std::int64_t rest;      // k |dx| mod |dy| at the current row
  std::int64_t stepX;     // x's move per row before the carry
  std::int64_t stepRest;  // rest's move per row before the carry
  std::int64_t span;      // |dy|
  std::int64_t carry;     // sign(dx): x's move when rest wraps

  // For small points (smallPoint), from row `first`, which lies on the edge.
  static EdgeWalk New(const PixelPoint& p1, const PixelPoint& p2, std::int64_t first, std::int64_t end) {
    EdgeWalk walk;  // NOLINT(cppcoreguidelines-pro-type-member-init): every field set below
    walk.first = first;
    walk.end = end;
    const std::int64_t dx = p2.X - p1.X;
    const std::int64_t width = dx < 0 ? -dx : dx;
    walk.span = p1.Y < p2.Y ? p2.Y - p1.Y : p1.Y - p2.Y;
    walk.carry = dx < 0 ? -1 : (dx > 0 ? 1 : 0);
    const std::int64_t k = first < p1.Y ? p1.Y - first : first - p1.Y;
    const std::int64_t product = k * width;  // below 2^62
    walk.x = p1.X + walk.carry * (product / walk.span);
    walk.rest = product % walk.span;
    const std::int64_t direction = p1.Y < p2.Y ? 1 : -1;  // how k moves as y grows
    walk.stepX = direction * walk.carry * (width / walk.span);
    walk.stepRest = direction * (width % walk.span);
    return walk;
  }

  void next() {
    x += stepX;
    rest += stepRest;
    if (rest >= span) {
      rest -= span;
      x += carry;
    } else if (rest < 0) {
      rest += span;
      x -= carry;
    }
  }
};

}  // namespace

RGBA SourceOver(RGBA dst, RGBA color, std::uint32_t alpha) {
  if (alpha == 0) {
    return dst;
  }
  if (alpha == 255) {
    return {color.R, color.G, color.B, 255};
  }
  // In units of 1/255 of a byte: the destination's weight and the result's
  // alpha, which is at least alpha * 255 and so never 0.
  const std::uint32_t keep = std::uint32_t{dst.A} * (255 - alpha);
  const std::uint32_t total = alpha * 255 + keep;
  const auto mix = [&](std::uint32_t source, std::uint32_t under) {
    return static_cast<std::uint8_t>((2 * (source * alpha * 255 + under * keep) + total) / (2 * total));
  };
  return {mix(color.R, dst.R), mix(color.G, dst.G), mix(color.B, dst.B),
          static_cast<std::uint8_t>((2 * total + 255) / 510)};
}

RGBA DestinationOut(RGBA dst, std::uint32_t alpha) {
  const auto left =
      static_cast<std::uint8_t>((2 * std::uint32_t{dst.A} * (255 - std::min<std::uint32_t>(alpha, 255)) + 255) / 510);
  if (left == 0) {
    return {};
  }
  return {dst.R, dst.G, dst.B, left};
}

RGBA parseColor(std::string_view hexColor, double opacity) {
  if (!hexColor.empty() && hexColor.front() == '#') {
    hexColor.remove_prefix(1);
  }
  RGBA color;
  const std::size_t length = hexColor.size();
  std::uint32_t value = 0;
  bool valid = length == 3 || length == 6 || length == 8;
  for (std::size_t i = 0; valid && i < length; ++i) {
    const int digit = numeric::HexDigitValue(hexColor[i]);
    valid = digit >= 0;
    value = (value << 4U) | static_cast<std::uint32_t>(digit & 0xF);
  }
  if (valid) {
    const auto byte = [&](unsigned shift) { return static_cast<std::uint8_t>((value >> shift) & 0xFFU); };
    if (length == 3) {
      color.R = static_cast<std::uint8_t>(((value >> 8U) & 0xFU) * 17);
      color.G = static_cast<std::uint8_t>(((value >> 4U) & 0xFU) * 17);
      color.B = static_cast<std::uint8_t>((value & 0xFU) * 17);
    } else if (length == 6) {
      color = {byte(16), byte(8), byte(0), 0};
    } else {
      color = {byte(24), byte(16), byte(8), 0};
      opacity = static_cast<double>(byte(0)) / 255;
    }
  }
  color.A = alphaByte(opacity);
  return color;
}

std::int64_t roundToPixel(double value) { return numeric::RoundToInt64(value); }

void getIntersections(std::span<const PixelPoint> points, std::int64_t y, std::vector<std::int64_t>& out) {
  out.clear();
  const std::size_t n = points.size();
  for (std::size_t i = 0; i < n; ++i) {
    const PixelPoint& p1 = points[i];
    const PixelPoint& p2 = points[(i + 1) % n];
    // The row of the lower end counts, the row of the upper end does not.
    if ((p1.Y <= y && y < p2.Y) || (p2.Y <= y && y < p1.Y)) {
      out.push_back(crossing(p1, p2, y));
    }
  }
  sortCrossings(out);
}

// ---- Raster ----------------------------------------------------------------

void Raster::Free::operator()(std::uint32_t* p) const { std::free(p); }  // NOLINT(cppcoreguidelines-no-malloc)

Result<Raster> Raster::New(std::int64_t iconSize) {
  if (iconSize > kMaxRasterSize) {
    return Error("PNG size must be at most " + numeric::FormatInt(kMaxRasterSize) + ", got " +
                 numeric::FormatInt(iconSize));
  }
  if (iconSize < -kMaxRasterSize) {
    return Error("PNG size must be at least " + numeric::FormatInt(-kMaxRasterSize) + ", got " +
                 numeric::FormatInt(iconSize));
  }
  Raster raster;
  raster.first_ = std::min<std::int64_t>(0, iconSize);
  raster.end_ = std::max<std::int64_t>(0, iconSize);
  const auto side = static_cast<std::size_t>(raster.width());
  if (side > 0) {
    // calloc: zeroed pages straight from the system, touched only when painted.
    raster.pixels_.reset(static_cast<std::uint32_t*>(std::calloc(side * side, sizeof(std::uint32_t))));  // NOLINT
    if (!raster.pixels_) {
      const std::string text = numeric::FormatInt(raster.width());
      return Error("out of memory for the " + text + " by " + text + " PNG raster");
    }
  }
  return raster;
}

RGBA Raster::At(std::int64_t x, std::int64_t y) const {
  return unpack(pixels_[static_cast<std::size_t>((y - first_) * width() + (x - first_))]);
}

void Raster::fill(RGBA color) {
  const auto count = static_cast<std::size_t>(width() * width());
  std::fill_n(pixels_.get(), count, pack(color));
  facts_ = {color.A == 255, color.A != 0 || (color.R | color.G | color.B) == 0};
}

void Raster::fillSpan(std::int64_t y, std::int64_t x1, std::int64_t x2, RGBA color) {
  std::uint32_t* pixel = pixels_.get() + static_cast<std::size_t>((y - first_) * width() + (x1 - first_));
  const auto count = static_cast<std::size_t>(x2 - x1 + 1);
  const std::uint32_t value = pack(color);
  painting(color);
  // The spans of pictures are a few to a few dozen pixels: four at a time,
  // the last four overlapping the ones before, where a library fill would
  // spend as much on its way in and out as on the pixels.
  if (count < 4) {
    for (std::size_t i = 0; i < count; ++i) {
      pixel[i] = value;
    }
    return;
  }
  using Pixels4 = std::uint32_t __attribute__((vector_size(16)));
  const Pixels4 four = Pixels4{} + value;
  for (std::size_t i = 0; i + 4 < count; i += 4) {
    std::memcpy(pixel + i, &four, sizeof four);
  }
  std::memcpy(pixel + count - 4, &four, sizeof four);
}

void Raster::compositeRow(std::int64_t y, std::int64_t x, std::span<const std::int32_t> coverage, RGBA color,
                          bool clear) {
  std::uint32_t* pixel = pixels_.get() + static_cast<std::size_t>((y - first_) * width() + (x - first_));
  const std::int64_t strength = clear ? 255 : color.A;
  const std::uint32_t solid = pack({color.R, color.G, color.B, 255});
  // Painting over an opaque pixel leaves it opaque; taking away may not.
  // Neither leaves colour under alpha 0 (both give transparent black there).
  if (clear) {
    facts_.opaque = false;
  }
  for (const std::int32_t share : coverage) {
    // The coverage times the colour's alpha, rounded to a byte.
    const auto alpha = static_cast<std::uint32_t>((2 * std::int64_t{share} * strength + AreaCoverage::kFull) /
                                                  (2 * AreaCoverage::kFull));
    if (alpha == 255 && !clear) {
      *pixel = solid;
    } else if (alpha != 0) {
      *pixel = pack(clear ? DestinationOut(unpack(*pixel), alpha) : SourceOver(unpack(*pixel), color, alpha));
    }
    ++pixel;
  }
}

// ---- PNGRenderer -----------------------------------------------------------

Result<std::unique_ptr<PNGRenderer>> NewPNGRenderer(std::int64_t iconSize, bool antialias) {
  Result<Raster> raster = Raster::New(iconSize);
  if (!raster) {
    return raster.error();
  }
  return std::unique_ptr<PNGRenderer>(new PNGRenderer(iconSize, std::move(raster).value(), antialias));
}

AreaCoverage& PNGRenderer::layerOf(RGBA color) {
  for (Layer& layer : layers_) {
    if (layer.color == color) {
      return layer.coverage;
    }
  }
  layers_.push_back({color, AreaCoverage(img_.first(), img_.end())});
  return layers_.back().coverage;
}

void PNGRenderer::composite() const {
  for (Layer& layer : layers_) {
    layer.coverage.Sweep([&](std::int64_t y, std::int64_t x, std::span<const std::int32_t> coverage) {
      img_.compositeRow(y, x, coverage, layer.color, false);
    });
  }
  layers_.clear();
}

void PNGRenderer::Flush() {
  const std::unique_lock lock(mu_);
  composite();
}

void PNGRenderer::SetBackground(std::string_view fillColor, double opacity) {
  const std::unique_lock lock(mu_);
  base_.SetBackground(fillColor, opacity);
  background_ = parseColor(fillColor, opacity);
  composite();  // what was drawn before lies under the fill
  // A fully transparent background is encoded exactly as no background
  // (transparent pixels are written as four zero bytes), so it paints
  // nothing and leaves the raster's pages untouched.
  if (opacity > 0 && background_.A != 0) {
    img_.fill(background_);
  }
}

void PNGRenderer::BeginShape(std::string_view fillColor) {
  const std::unique_lock lock(mu_);
  base_.BeginShape(fillColor);
  currentColor_ = parseColor(fillColor, 1);
}

void PNGRenderer::AddPolygon(std::span<const Point> points) {
  if (points.empty()) {
    return;
  }
  const std::unique_lock lock(mu_);
  if (antialias_) {
    if (currentColor_.A != 0) {  // a transparent colour paints nothing over
      layerOf(currentColor_).AddPolygon(points);
    }
    return;
  }
  std::array<PixelPoint, 8> local;  // NOLINT(cppcoreguidelines-pro-type-member-init): the points are written first
  std::vector<PixelPoint> large;
  std::span<PixelPoint> pixels(local.data(), points.size());
  if (points.size() > local.size()) {
    large.resize(points.size());
    pixels = large;
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    pixels[i] = {roundToPixel(points[i].X), roundToPixel(points[i].Y)};
  }
  fillPolygon(pixels);
}

void PNGRenderer::AddCircle(Point center, double radius, bool invert) {
  const std::unique_lock lock(mu_);
  if (antialias_) {
    if (invert) {
      // Takes away from everything before it, so that is composited first.
      composite();
      AreaCoverage hole(img_.first(), img_.end());
      hole.AddCircle(center, radius);
      hole.Sweep([&](std::int64_t y, std::int64_t x, std::span<const std::int32_t> coverage) {
        img_.compositeRow(y, x, coverage, {}, true);
      });
    } else if (currentColor_.A != 0) {
      layerOf(currentColor_).AddCircle(center, radius);
    }
    return;
  }
  drawCircle(roundToPixel(center.X), roundToPixel(center.Y), roundToPixel(radius), invert);
}

void PNGRenderer::fillPolygon(std::span<const PixelPoint> points) {
  if (points.size() < 3 || img_.width() == 0) {
    return;
  }
  const auto [low, high] =
      std::minmax_element(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.Y < b.Y; });
  const std::int64_t minY = std::max(low->Y, img_.first());
  const std::int64_t maxY = std::min(high->Y, img_.end() - 1);
  if (minY > maxY) {
    return;
  }
  if (points.size() <= kMaxWalkedPoints && std::all_of(points.begin(), points.end(), smallPoint)) {
    fillWalked(points, minY, maxY);
    return;
  }
  crossings_.reserve(points.size());
  for (std::int64_t y = minY; y <= maxY; ++y) {
    getIntersections(points, y, crossings_);
    fillRow(y, crossings_);
  }
}

// The same crossings as getIntersections gives, row by row, from each edge's
// walk: the same sorted list, so the same spans. Rows go in bands over which
// the set of edges crossing them stays the same; a band crossed by two edges,
// as every band of a convex shape is, paints the one span between them.
void PNGRenderer::fillWalked(std::span<const PixelPoint> points, std::int64_t minY, std::int64_t maxY) {
  std::array<EdgeWalk, kMaxWalkedPoints> walks;  // NOLINT(cppcoreguidelines-pro-type-member-init): set before use
  std::size_t count = 0;
  const std::size_t n = points.size();
  for (std::size_t i = 0; i < n; ++i) {
    const PixelPoint& p1 = points[i];
    const PixelPoint& p2 = points[i + 1 == n ? 0 : i + 1];
    // Rows from the upper end's, included, to the lower end's, excluded:
    // none for a horizontal edge.
    const std::int64_t first = std::max(std::min(p1.Y, p2.Y), minY);
    const std::int64_t end = std::min(std::max(p1.Y, p2.Y), maxY + 1);
    if (first < end) {
      walks[count++] = EdgeWalk::New(p1, p2, first, end);
    }
  }
  std::array<EdgeWalk*, kMaxWalkedPoints> active{};
  std::array<std::int64_t, kMaxWalkedPoints> crossings{};
  for (std::int64_t y = minY; y <= maxY;) {
    // The edges crossing row y, and the first row after it where that changes.
    std::size_t found = 0;
    std::int64_t bandEnd = maxY + 1;
    for (std::size_t i = 0; i < count; ++i) {
      EdgeWalk& walk = walks[i];
      if (y < walk.first) {
        bandEnd = std::min(bandEnd, walk.first);
      } else if (y < walk.end) {
        active[found++] = &walk;
        bandEnd = std::min(bandEnd, walk.end);
      }
    }
    if (found == 2) {
      EdgeWalk& a = *active[0];
      EdgeWalk& b = *active[1];
      for (; y < bandEnd; ++y) {
        fillSpanClipped(y, std::min(a.x, b.x), std::max(a.x, b.x));
        a.next();
        b.next();
      }
      continue;
    }
    for (; y < bandEnd; ++y) {
      for (std::size_t i = 0; i < found; ++i) {
        crossings[i] = active[i]->x;
        active[i]->next();
      }
      const std::span<std::int64_t> row(crossings.data(), found);
      sortCrossings(row);
      fillRow(y, row);
    }
  }
}

// Paints the spans between the pairs of the row's sorted crossings, clipped.
void PNGRenderer::fillRow(std::int64_t y, std::span<const std::int64_t> crossings) {
  for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
    fillSpanClipped(y, crossings[i], crossings[i + 1]);
  }
}

// Columns x1 to x2 of row y, both included, as far as they lie on the raster.
void PNGRenderer::fillSpanClipped(std::int64_t y, std::int64_t x1, std::int64_t x2) {
  x1 = std::max(x1, img_.first());
  x2 = std::min(x2, img_.end() - 1);
  if (x1 <= x2) {
    img_.fillSpan(y, x1, x2, currentColor_);
  }
}

void PNGRenderer::drawCircle(std::int64_t centerX, std::int64_t centerY, std::int64_t radius, bool invert) {
  if (radius < 0 || img_.width() == 0) {
    return;
  }
  // Pictures' circles are small: in 64 bits where every sum and square
  // below fits, else in 128.
  constexpr std::int64_t kSmall = std::int64_t{1} << 30U;
  const auto small = [](std::int64_t v) { return v > -kSmall && v < kSmall; };
  if (small(centerX) && small(centerY) && small(radius)) {
    circleRows<std::int64_t>(centerX, centerY, radius, invert ? RGBA{} : currentColor_);
  } else {
    circleRows<int128>(centerX, centerY, radius, invert ? RGBA{} : currentColor_);
  }
}

// Only the rows of the circle that lie on the raster: the same pixels as
// walking every row offset, without walking a huge radius.
template <class Int>
void PNGRenderer::circleRows(std::int64_t centerX, std::int64_t centerY, std::int64_t radius, RGBA color) {
  const Int low = std::max<Int>(-Int{radius}, Int{img_.first()} - centerY);
  const Int high = std::min<Int>(Int{radius}, Int{img_.end()} - 1 - centerY);
  for (Int y = low; y <= high; ++y) {
    const Int squared = Int{radius} * radius - y * y;
    const std::int64_t halfWidth = numeric::TruncToInt64(std::sqrt(static_cast<double>(squared)));
    const auto x1 = static_cast<std::int64_t>(std::max<Int>(Int{centerX} - halfWidth, img_.first()));
    const auto x2 = static_cast<std::int64_t>(std::min<Int>(Int{centerX} + halfWidth, img_.end() - 1));
    if (x1 <= x2) {
      img_.fillSpan(static_cast<std::int64_t>(centerY + y), x1, x2, color);
    }
  }
}

Result<std::vector<std::uint8_t>> PNGRenderer::ToPNG() const {
  if (antialias_) {
    const std::unique_lock lock(mu_);
    composite();
  }
  const std::shared_lock lock(mu_);
  if (img_.width() == 0) {
    return std::vector<std::uint8_t>();  // PNG has no image without pixels
  }
  try {
    // Declared after the lock, so the buffer goes back before the lock is released.
    BufferPool::Lease buffer = bufferPool().Get();
    const auto side = static_cast<std::uint32_t>(img_.width());
    if (!EncodePNG(img_.bytes(), side, side, *buffer, antialias_, img_.facts())) {
      return Error("out of memory encoding the PNG");
    }
    return std::vector<std::uint8_t>(buffer->begin(), buffer->end());
  } catch (const std::bad_alloc&) {
    return Error("out of memory encoding the PNG");
  }
}

}  // namespace visagen::renderer
