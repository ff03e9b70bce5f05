// The drawing interface of the engine, its five primitives, and the
// catalogue of 4 outer and 14 centre shapes, drawn in cell-local coordinates.
#pragma once

#include <cstdint>
#include <span>

#include "engine/model.hpp"

namespace visagen::engine {

// What the catalogue draws into. Polygons drawn without inversion run
// clockwise in the image; an inverted polygon arrives with its points reversed.
class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual void AddPolygon(std::span<const Point> points) = 0;
  virtual void AddCircle(Point center, double radius, bool invert) = 0;

 protected:
  Renderer() = default;
  Renderer(const Renderer&) = default;
  Renderer& operator=(const Renderer&) = default;
};

class Graphics {
 public:
  explicit Graphics(Renderer& renderer) : renderer_(&renderer) {}

  void AddPolygon(std::span<const Point> points, bool invert = false);
  // The circle inscribed in the square of side `size` at (x, y).
  void AddCircle(double x, double y, double size, bool invert = false);
  void AddRectangle(double x, double y, double w, double h, bool invert = false);
  // The right triangle left when corner r of the box is dropped
  // (0 top-right, 1 bottom-right, 2 bottom-left, 3 top-left).
  void AddTriangle(double x, double y, double w, double h, std::int64_t r, bool invert = false);
  // The rhombus through the middles of the box's sides.
  void AddRhombus(double x, double y, double w, double h, bool invert = false);

 private:
  Renderer* renderer_;
};

inline Graphics NewGraphics(Renderer& renderer) { return Graphics(renderer); }

// The catalogue's counts of outer and centre shapes.
inline constexpr std::int64_t kOuterShapeCount = 4;
inline constexpr std::int64_t kCenterShapeCount = 14;

// A negative index draws nothing; others are taken modulo the counts.
void RenderOuterShape(Graphics& g, std::int64_t shapeIndex, double cell);
void RenderCenterShape(Graphics& g, std::int64_t shapeIndex, double cell, double positionIndex);

}  // namespace visagen::engine
