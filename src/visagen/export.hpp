// The export walk shared by ToSVG and ToPNG: the one place where an engine
// icon description meets a renderer.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/model.hpp"
#include "numeric/convert.hpp"
#include "renderer/renderer.hpp"

namespace visagen::detail {

// An icon's float size as the renderers' integer size, truncated.
inline std::int64_t iconSize(double size) { return numeric::TruncToInt64(size); }
inline std::int64_t iconSize(const engine::Icon& icon) { return iconSize(icon.Size); }

inline renderer::Point toImage(const engine::Transform& transform, const engine::Point& p) {
  const engine::Point image = transform.TransformIconPoint(p.X, p.Y, 0, 0);
  return {image.X, image.Y};
}

// Feeds the shapes of one group to a renderer (or a path) in order.
// Shapes of other types, and circles with fewer than two points, are
// skipped.
template <class Renderer>
void drawShapes(std::span<const engine::Shape> shapes, Renderer& renderer) {
  for (const engine::Shape& shape : shapes) {
    const std::string_view type = shape.Type;
    if (type == "polygon") {
      std::array<renderer::Point, engine::kMaxShapePoints> points{};
      for (std::size_t j = 0; j < shape.Points.size(); ++j) {
        points[j] = toImage(shape.Transform, shape.Points[j]);
      }
      renderer.AddPolygon(std::span<const renderer::Point>(points.data(), shape.Points.size()));
    } else if (type == "circle" && shape.Points.size() >= 2) {
      // The radius entry is a length, not a point: never transformed.
      renderer.AddCircle(toImage(shape.Transform, shape.Points[0]), shape.Points[1].X, shape.Invert);
    }
  }
}

// Feeds the icon to a renderer in the fixed calling order: the background
// (only when configured; at opacity 1, so that its colour text's own alpha,
// "#rrggbbaa", decides how opaque it is), then per group its colour and its
// shapes in order. Both renderers offer the same operations, so one walk
// serves both.
template <class Renderer>
void drawIcon(const engine::Icon& icon, Renderer& renderer) {
  if (icon.Config.BackColor) {
    renderer.SetBackground(icon.Config.BackColor->String(), 1);
  }
  for (const engine::ShapeGroup& group : icon.Shapes) {
    renderer.BeginShape(group.Color.String());
    drawShapes(group.Shapes, renderer);
  }
}

}  // namespace visagen::detail
