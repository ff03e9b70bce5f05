// PNG output: an RGBA raster painted by integer scanlines (no anti-aliasing,
// no blending) or, anti-aliased, by exact area coverage (coverage.hpp)
// composited source-over; encoded by our own deflate (deflate.hpp) into
// buffers of a process-wide pool.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "renderer/coverage.hpp"
#include "renderer/renderer.hpp"
#include "visagen/result.hpp"

namespace visagen::renderer {

// The largest raster side: 16384 x 16384 pixels of four bytes is 1 GiB.
inline constexpr std::int64_t kMaxRasterSize = 16384;

struct RGBA {
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;
  std::uint8_t A = 0;

  friend bool operator==(const RGBA&, const RGBA&) = default;
};

struct PixelPoint {
  std::int64_t X = 0;
  std::int64_t Y = 0;

  friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

// "#rgb", "#rrggbb" or "#rrggbbaa" (the "#" optional) into bytes; any other
// text gives black. Alpha is opacity x 255 rounded half away from zero and
// held to 0..255 (NaN gives 0); eight digits bring their own opacity.
RGBA parseColor(std::string_view hexColor, double opacity);

// Rounding to whole pixels: nearest, halves away from zero. Coordinates
// beyond the int64 range saturate, NaN gives 0.
std::int64_t roundToPixel(double value);

// The crossings of the polygon's edges with row y, ascending, appended to
// `out` after clearing it. Exact for every int64 point and row: the product
// of two differences, each up to 2^64 - 1, is formed in 128 unsigned bits,
// where 64 bits or a signed 128-bit product could overflow.
void getIntersections(std::span<const PixelPoint> points, std::int64_t y, std::vector<std::int64_t>& out);

// Straight-alpha compositing in integers, each result rounded to the
// nearest byte (halves up). `alpha` is the source's alpha times its
// coverage, 0 to 255. SourceOver paints `color` over `dst`; DestinationOut
// takes `alpha` away from `dst`. A result of alpha 0 is transparent black.
RGBA SourceOver(RGBA dst, RGBA color, std::uint32_t alpha);
RGBA DestinationOut(RGBA dst, std::uint32_t alpha);

// What the painting knows of a raster's alpha bytes, which spares the
// encoder a look at every pixel. Each is false where not known.
struct AlphaFacts {
  bool opaque = false;       // every alpha is 255
  bool clearIsZero = false;  // every pixel of alpha 0 is four zero bytes
};

// The raster covers the pixel range [first, end) in both directions; its
// memory comes zeroed from the system, so untouched pages cost nothing.
class Raster {
 public:
  // The raster of a renderer of `iconSize`: min(0, iconSize) to max(0, iconSize).
  // Fails, without allocating, when a side exceeds kMaxRasterSize, and when
  // the memory cannot be had.
  static Result<Raster> New(std::int64_t iconSize);

  [[nodiscard]] std::int64_t first() const { return first_; }
  [[nodiscard]] std::int64_t end() const { return end_; }
  [[nodiscard]] std::int64_t width() const { return end_ - first_; }
  [[nodiscard]] bool contains(std::int64_t x, std::int64_t y) const {
    return x >= first_ && x < end_ && y >= first_ && y < end_;
  }
  [[nodiscard]] RGBA At(std::int64_t x, std::int64_t y) const;
  // Bytes R, G, B, A per pixel, rows top to bottom.
  [[nodiscard]] const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(pixels_.get()); }
  // Kept by every write below.
  [[nodiscard]] AlphaFacts facts() const { return facts_; }

  // Pixels x, x + 1, ... of row y, each by its coverage (0 to
  // AreaCoverage::kFull): `color` painted over them or, with `clear`, that
  // much of them taken away. Already clipped to the raster.
  void compositeRow(std::int64_t y, std::int64_t x, std::span<const std::int32_t> coverage, RGBA color, bool clear);
  void fill(RGBA color);
  // Pixels x1 to x2 of row y, both included, already clipped to the raster.
  void fillSpan(std::int64_t y, std::int64_t x1, std::int64_t x2, RGBA color);

 private:
  struct Free {
    void operator()(std::uint32_t* p) const;
  };
  Raster() = default;

  // What a write of `color` leaves of the facts.
  void painting(RGBA color) {
    if (color.A != 255) {
      facts_.opaque = false;
      if (color.A == 0 && (color.R | color.G | color.B) != 0) {
        facts_.clearIsZero = false;
      }
    }
  }

  std::unique_ptr<std::uint32_t[], Free> pixels_;  // one pixel's bytes R, G, B, A in memory order
  std::int64_t first_ = 0;
  std::int64_t end_ = 0;
  AlphaFacts facts_{false, true};  // all zero
};

class PNGRenderer {
 public:
  PNGRenderer(const PNGRenderer&) = delete;
  PNGRenderer& operator=(const PNGRenderer&) = delete;
  ~PNGRenderer() = default;

  // Drawing takes the lock exclusively; ToPNG takes it shared (and, anti-
  // aliased, first exclusively to composite the shapes gathered so far).
  void SetBackground(std::string_view fillColor, double opacity);
  void BeginShape(std::string_view fillColor);
  void AddPolygon(std::span<const Point> points);
  void AddCircle(Point center, double radius, bool invert);

  // The PNG file of the raster; the empty sequence for a raster without
  // pixels. An error only when memory for the encoding runs out.
  [[nodiscard]] Result<std::vector<std::uint8_t>> ToPNG() const;
  // The lossless WebP file of the same raster (webp.hpp); also under the
  // shared lock.
  [[nodiscard]] Result<std::vector<std::uint8_t>> ToWebP() const;

  // Anti-aliased, shapes are gathered per colour and composited together,
  // so that shapes of one colour that meet leave no seam: this composites
  // what is gathered (ToPNG does it too). Nothing to do otherwise.
  void Flush();
  [[nodiscard]] bool antialiased() const { return antialias_; }

  // For inspection; not synchronised with drawing; anti-aliased, complete
  // after Flush or ToPNG.
  [[nodiscard]] const Raster& raster() const { return img_; }
  [[nodiscard]] const BaseRenderer& base() const { return base_; }

 private:
  friend Result<std::unique_ptr<PNGRenderer>> NewPNGRenderer(std::int64_t iconSize, bool antialias);
  PNGRenderer(std::int64_t iconSize, Raster raster, bool antialias)
      : base_(iconSize), img_(std::move(raster)), antialias_(antialias) {}

  // The shapes of one colour gathered since the last composite.
  struct Layer {
    RGBA color;
    AreaCoverage coverage;
  };
  AreaCoverage& layerOf(RGBA color);
  void composite() const;  // with the lock held exclusively

  // Painting without the lock, called with it held.
  void fillPolygon(std::span<const PixelPoint> points);
  void fillWalked(std::span<const PixelPoint> points, std::int64_t minY, std::int64_t maxY);
  void fillRow(std::int64_t y, std::span<const std::int64_t> crossings);
  void fillSpanClipped(std::int64_t y, std::int64_t x1, std::int64_t x2);
  void drawCircle(std::int64_t centerX, std::int64_t centerY, std::int64_t radius, bool invert);
  template <class Int>
  void circleRows(std::int64_t centerX, std::int64_t centerY, std::int64_t radius, RGBA color);

  BaseRenderer base_;
  // Mutable for ToPNG, which composites the gathered layers under the
  // exclusive lock before it encodes.
  mutable Raster img_;
  bool antialias_ = false;
  mutable std::vector<Layer> layers_;
  RGBA currentColor_;
  RGBA background_;
  std::vector<std::int64_t> crossings_;  // reused by every row of every polygon
  mutable std::shared_mutex mu_;
};

// A renderer with a transparent raster covering min(0, iconSize) to
// max(0, iconSize) in both directions. Fails, without allocating, when a side
// exceeds kMaxRasterSize, and when the raster cannot be allocated.
//
// Anti-aliased, every pixel is covered by the exact share of it that each
// shape covers (vertices unrounded; circles as polygons within 1/4096 of a
// pixel of them). Shapes of one colour are filled together by the nonzero
// rule, as the SVG's one path per colour is, and composited source-over in
// the order their colours first arrive; an inverted circle takes its
// coverage away from everything painted before it (the background
// included), and a background fills the raster at once, as in the default
// raster, after what was drawn before it is composited.
Result<std::unique_ptr<PNGRenderer>> NewPNGRenderer(std::int64_t iconSize, bool antialias = false);

// Encodes RGBA rows as a PNG file into `out` (emptied first): colour type 2
// when every alpha is 255, else 6 with fully transparent pixels written as
// four zero bytes; IHDR, one IDAT and IEND only; the deflate encoder at its
// one, strongest setting. `blended`: the raster has anti-aliased edges,
// which leaves rows unfiltered up to a larger size. `facts`, where true,
// must hold of the rows; they spare looking at every pixel. False when
// memory runs out.
bool EncodePNG(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& out,
               bool blended = false, AlphaFacts facts = {});

}  // namespace visagen::renderer
