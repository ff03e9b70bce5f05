// The renderer-independent description of an identicon and the point
// transform that places a cell-local outline in the image.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/color.hpp"
#include "engine/config.hpp"
#include "engine/static_vector.hpp"

namespace visagen::engine {

// Image pixels, x to the right, y downwards.
struct Point {
  double X = 0;
  double Y = 0;

  friend bool operator==(const Point&, const Point&) = default;
};

// A cell of the 4 by 4 grid: column X and row Y, 0 to 3.
struct Position {
  std::int64_t X = 0;
  std::int64_t Y = 0;

  friend bool operator==(const Position&, const Position&) = default;
};

// Where a cell-local outline goes: the cell's top-left corner, its side and
// its quarter turns (clockwise as seen in the image).
struct Transform {
  double x = 0;
  double y = 0;
  double size = 0;
  std::int64_t rotation = 0;

  // The image position of the top-left corner of the w by h box at the
  // cell-local point (px, py) after the cell's turn; w = h = 0 turns the
  // point itself. A negative remainder of the rotation does not turn.
  [[nodiscard]] Point TransformIconPoint(double px, double py, double w, double h) const {
    const double right = x + size;
    const double bottom = y + size;
    switch (rotation % 4) {  // C++ keeps the dividend's sign: -1 stays -1
      case 1:
        return {(right - py) - h, y + px};
      case 2:
        return {(right - px) - w, (bottom - py) - h};
      case 3:
        return {x + py, (bottom - px) - w};
      default:
        return {x + px, y + py};
    }
  }

  friend bool operator==(const Transform&, const Transform&) = default;
};

// A kind of shape or group: a short text held inline, so that an icon's
// dozens of shapes need neither allocation nor destruction for it. Texts
// longer than the capacity, which no kind is, are cut.
class KindText {
 public:
  static constexpr std::size_t kCapacity = 15;

  KindText() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): kinds are written as text.
  KindText(std::string_view text) { *this = text; }
  KindText& operator=(std::string_view text) {
    size_ = static_cast<std::uint8_t>(std::min(text.size(), kCapacity));
    std::copy_n(text.data(), size_, text_.data());
    return *this;
  }
  // NOLINTNEXTLINE(google-explicit-constructor): kinds are read as text.
  operator std::string_view() const { return {text_.data(), size_}; }

  friend bool operator==(const KindText& kind, std::string_view text) { return std::string_view(kind) == text; }

 private:
  std::array<char, kCapacity> text_{};
  std::uint8_t size_ = 0;
};

// The catalogue's largest outline has six points; a circle uses two entries.
inline constexpr std::size_t kMaxShapePoints = 6;
using PointList = StaticVector<Point, kMaxShapePoints>;

// One drawable outline in cell-local coordinates. Type is "polygon" (vertices
// in drawing order), "circle" (entry 0 the centre, entry 1 the radius in both
// coordinates, never transformed) or "empty" (no points; a centre cell in
// which the chosen shape draws nothing).
struct Shape {
  KindText Type;
  PointList Points;
  engine::Transform Transform;
  bool Invert = false;
};

// The most cells one group fills: the eight side cells.
inline constexpr std::size_t kMaxGroupShapes = 8;

// Shapes sharing one colour; ShapeType is "sides", "corners" or "center".
struct ShapeGroup {
  engine::Color Color;
  StaticVector<Shape, kMaxGroupShapes> Shapes;
  KindText ShapeType;
};

inline constexpr std::size_t kMaxGroups = 3;

// The complete description of one identicon. Never modified once built, so
// any number of readers may share it.
struct Icon {
  std::string Hash;
  double Size = 0;
  ColorConfig Config;
  StaticVector<ShapeGroup, kMaxGroups> Shapes;  // sides, corners, centre; empty groups left out
};

}  // namespace visagen::engine
