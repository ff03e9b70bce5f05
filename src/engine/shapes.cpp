/*
 * Turns a shape index and a cell side into primitives for a renderer. The two catalogue functions
 * reduce the index to a case and call Graphics, which converts boxes to point lists or to a centre
 * and radius. Rectangles, triangles and rhombi all pass through Graphics::AddPolygon, where
 * inversion becomes reversed point order, while circles carry inversion as a flag.
 */
#include "engine/shapes.hpp"

#include <array>
#include <cmath>

namespace visagen::engine {

void Graphics::AddPolygon(std::span<const Point> points, bool invert) {
  if (!invert) {
    renderer_->AddPolygon(points);
    return;
  }
  // Holds at most six points; a longer inverted outline would end the process in push_back.
  // Polygons that aren't inverted skip this copy and its limit.
  PointList reversed;
  for (std::size_t i = points.size(); i > 0; --i) {
    reversed.push_back(points[i - 1]);
  }
  renderer_->AddPolygon(reversed);
}

void Graphics::AddCircle(double x, double y, double size, bool invert) {
  renderer_->AddCircle({x + size * 0.5, y + size * 0.5}, size * 0.5, invert);
}

void Graphics::AddRectangle(double x, double y, double w, double h, bool invert) {
  const std::array<Point, 4> points = {{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}};
  AddPolygon(points, invert);
}

void Graphics::AddTriangle(double x, double y, double w, double h, std::int64_t r, bool invert) {
  // Starts at the top-right so that the index equals r, and runs clockwise, so skipping any one
  // corner leaves the other three clockwise too.
  const std::array<Point, 4> corners = {{{x + w, y}, {x + w, y + h}, {x, y + h}, {x, y}}};
  const std::int64_t dropped = r % 4;
  std::array<Point, 3> points{};
  std::size_t n = 0;
  for (std::int64_t i = 0; i < 4; ++i) {
    // A negative remainder (no caller passes one) drops nothing and keeps the first three.
    if (i != dropped && n < points.size()) {
      points[n++] = corners[static_cast<std::size_t>(i)];
    }
  }
  AddPolygon(points, invert);
}

void Graphics::AddRhombus(double x, double y, double w, double h, bool invert) {
  const std::array<Point, 4> points = {
      {{x + w * 0.5, y}, {x + w, y + h * 0.5}, {x + w * 0.5, y + h}, {x, y + h * 0.5}}};
  AddPolygon(points, invert);
}

void RenderOuterShape(Graphics& g, std::int64_t shapeIndex, double cell) {
  const double c = cell;
  switch (shapeIndex % kOuterShapeCount) {
    case 0:
      g.AddTriangle(0, 0, c, c, 0);
      break;
    case 1:
      g.AddTriangle(0, c * 0.5, c, c * 0.5, 0);
      break;
    case 2:
      g.AddRhombus(0, 0, c, c);
      break;
    case 3: {
      const double m = c / 6;
      g.AddCircle(m, m, c - (m + m));
      break;
    }
    default:  // negative remainder
      break;
  }
}

namespace {

void centerShape3(Graphics& g, double c) {
  // Margins snap to whole pixels once they are large enough. At c = 30, inner is 3 and outer is 7,
  // so the square spans 7 to 27.
  double inner = 0.1 * c;
  if (inner > 1) {
    inner = std::floor(inner);
  } else if (inner > 0.5) {
    inner = 1;
  }
  double outer = 0;
  if (c < 6) {
    outer = 1;
  } else if (c < 8) {
    outer = 2;
  } else {
    outer = std::floor(0.25 * c);
  }
  g.AddRectangle(outer, outer, c - inner - outer, c - inner - outer);
}

void centerShape5(Graphics& g, double c) {
  const double inner = 0.1 * c;
  double outer = 4 * inner;
  if (outer > 3) {
    outer = std::floor(outer);
  }
  // The solid square must come before its cut-out, since the generator keeps only the first
  // primitive of a call.
  g.AddRectangle(0, 0, c, c);
  const std::array<Point, 3> points = {
      {{outer, outer}, {c - inner, outer}, {outer + (c - outer - inner) * 0.5, c - inner}}};
  g.AddPolygon(points, true);
}

void centerShape9(Graphics& g, double c) {
  double inner = 0.14 * c;
  // From 8 up the right and bottom margin is whole; below that it stays fractional. At c = 30,
  // inner is 4 and outer 10, so the cut-out spans 10 to 26.
  if (c >= 8) {
    inner = std::floor(inner);
  }
  double outer = 0;
  if (c < 4) {
    outer = 1;
  } else if (c < 6) {
    outer = 2;
  } else {
    outer = std::floor(0.35 * c);
  }
  g.AddRectangle(0, 0, c, c);
  g.AddRectangle(outer, outer, c - outer - inner, c - outer - inner, true);
}

}  // namespace

void RenderCenterShape(Graphics& g, std::int64_t shapeIndex, double cell, double positionIndex) {
  const double c = cell;
  switch (shapeIndex % kCenterShapeCount) {
    case 0: {
      const double k = 0.42 * c;
      const std::array<Point, 5> points = {{{0, 0}, {c, 0}, {c, c - (k + k)}, {c - k, c}, {0, c}}};
      g.AddPolygon(points);
      break;
    }
    case 1: {
      // At c = 21 the box is 10 by 16 against the right edge, and dropping its bottom-left corner
      // leaves (21, 0), (21, 16), (11, 0).
      const double w = std::floor(0.5 * c);
      const double h = std::floor(0.8 * c);
      g.AddTriangle(c - w, 0, w, h, 2);
      break;
    }
    case 2: {
      const double w = std::floor(c / 3);
      g.AddRectangle(w, w, c - w, c - w);
      break;
    }
    case 3:
      centerShape3(g, c);
      break;
    case 4: {
      // At c = 30 the margin is 4 and the diameter 15, so the circle's box runs from 11 to 26,
      // leaving the margin at right and bottom.
      const double m = std::floor(0.15 * c);
      const double w = std::floor(0.5 * c);
      g.AddCircle(c - w - m, c - w - m, w);
      break;
    }
    case 5:
      centerShape5(g, c);
      break;
    case 6: {
      const std::array<Point, 6> points = {{{0, 0}, {c, 0}, {c, 0.7 * c}, {0.4 * c, 0.4 * c}, {0.7 * c, c}, {0, c}}};
      g.AddPolygon(points);
      break;
    }
    case 7:
    case 11:
      g.AddTriangle(c * 0.5, c * 0.5, c * 0.5, c * 0.5, 3);
      break;
    case 8:
      // Three solid pieces that meet without overlapping: the upper half, the lower-left quarter
      // and a triangle in the lower-right quarter.
      g.AddRectangle(0, 0, c, c * 0.5);
      g.AddRectangle(0, c * 0.5, c * 0.5, c * 0.5);
      g.AddTriangle(c * 0.5, c * 0.5, c * 0.5, c * 0.5, 1);
      break;
    case 9:
      centerShape9(g, c);
      break;
    case 10: {
      const double inner = 0.12 * c;
      const double outer = 3 * inner;
      g.AddRectangle(0, 0, c, c);
      g.AddCircle(outer, outer, c - inner - outer, true);
      break;
    }
    case 12: {
      const double m = 0.25 * c;
      g.AddRectangle(0, 0, c, c);
      g.AddRhombus(m, m, c - m, c - m, true);
      break;
    }
    case 13:
      // The circle is centred on the cell's bottom-right corner and spills past it: at c = 10 the
      // centre is (10, 10) and the radius 6. Every other position draws nothing, so callers must
      // cope with a call that adds no primitive.
      if (positionIndex == 0) {
        const double m = 0.4 * c;
        const double w = 1.2 * c;
        g.AddCircle(m, m, w);
      }
      break;
    default:  // negative remainder
      break;
  }
}

}  // namespace visagen::engine
