// SVG output: path data in the fixed number format, and the one-line
// document with one path per colour.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "renderer/renderer.hpp"

namespace visagen::renderer {

// The number format of all path data: round(value * 10) / 10, halves away
// from zero, written with one decimal, or without a point when whole; never
// "-0". Beyond the int64 range the exact digits of the rounded whole number
// are written (and the digits of the value itself where ten times it
// overflows); NaN is written "NaN" and infinities "+Inf" and "-Inf".
std::string svgValue(double value);

// Text that is only ever appended to, written in place: the caller asks for
// room, writes, and commits what it wrote.
class GrowableText {
 public:
  // At least `count` writable characters at the end of the text.
  char* reserveTail(std::size_t count) {
    if (capacity_ - size_ < count) {
      grow(count);
    }
    return data_.get() + size_;
  }
  void commit(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
  void append(std::string_view text);
  void append(char c) {
    char* out = reserveTail(1);
    *out = c;
    commit(out + 1);
  }
  void clear() { size_ = 0; }  // keeps the memory
  [[nodiscard]] std::size_t capacity() const { return capacity_; }
  [[nodiscard]] std::string_view view() const { return {data_.get(), size_}; }

 private:
  void grow(std::size_t count);

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The `d` attribute text of one path: one subpath per shape, in order.
class SVGPath {
 public:
  void AddPolygon(std::span<const Point> points);
  // Two arcs from the left-most point; counter-clockwise cuts a hole into
  // clockwise outlines of the same path under the non-zero fill rule.
  void AddCircle(Point center, double radius, bool counterClockwise);
  [[nodiscard]] std::string_view DataString() const { return data_.view(); }
  // Empties the path, keeping its memory for the next one.
  void Clear() { data_.clear(); }
  [[nodiscard]] std::size_t Capacity() const { return data_.capacity(); }

 private:
  GrowableText data_;
};

// Path data of one colour, in drawing order.
struct PathPiece {
  std::string_view color;
  std::string_view data;
};

// The root element of a document of `iconSize` pixels, up to its ">".
std::string SVGRoot(std::int64_t iconSize);
void AppendSVGRoot(std::string& root, std::int64_t iconSize);

// The one-line document: `root`, the background rectangle (when its colour is
// not empty and its opacity above 0; with an opacity attribute below 1), one
// path per distinct colour of `pieces` in ascending byte order of the colour
// texts, holding the data of all that colour's pieces in their order (none for
// a colour whose data is empty), and the closing tag. One allocation, of
// exactly the document's length.
std::string WriteSVGDocument(std::string_view root, Background background, std::span<const PathPiece> pieces);

class SVGRenderer {
 public:
  explicit SVGRenderer(std::int64_t iconSize);

  void SetBackground(std::string_view fillColor, double opacity) { base_.SetBackground(fillColor, opacity); }
  void BeginShape(std::string_view color);
  void AddPolygon(std::span<const Point> points);
  void AddCircle(Point center, double radius, bool invert);
  // Background first, then the paths sorted by colour text, empty ones left out.
  [[nodiscard]] std::string ToSVG() const;

 private:
  struct ColorPath {
    std::string color;
    SVGPath path;
  };
  static constexpr std::size_t kNoPath = static_cast<std::size_t>(-1);

  // Icons have at most a handful of colours, so a flat list is the map.
  std::vector<ColorPath> pathsByColor_;
  BaseRenderer base_;
  std::size_t current_ = kNoPath;  // index of the current colour's path
};

inline SVGRenderer NewSVGRenderer(std::int64_t iconSize) { return SVGRenderer(iconSize); }

}  // namespace visagen::renderer
