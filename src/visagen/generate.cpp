// The icon handle, Generate, and the two export drivers: the one place
// where an engine icon description meets a renderer.
#include <array>
#include <exception>
#include <new>

#include "engine/generator.hpp"
#include "numeric/convert.hpp"
#include "numeric/number_format.hpp"
#include "renderer/png.hpp"
#include "renderer/svg.hpp"
#include "visagen/visagen.hpp"

namespace visagen {
namespace {

static_assert(kMaxPNGSize == renderer::kMaxRasterSize);
static_assert(static_cast<double>(kMaxSize) == engine::kMaxIconSize);

Error fromException() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  } catch (const std::exception& e) {
    return Error(e.what());
  } catch (...) {
    return Error("unknown failure");
  }
}

renderer::Point toImage(const engine::Transform& transform, const engine::Point& p) {
  const engine::Point image = transform.TransformIconPoint(p.X, p.Y, 0, 0);
  return {image.X, image.Y};
}

// Feeds the icon to a renderer in the fixed calling order: background, then
// per group its colour and its shapes. Both renderers offer the same
// operations, so one walk serves both.
template <class Renderer>
void drawIcon(const engine::Icon& icon, Renderer& renderer) {
  if (icon.Config.BackColor) {
    renderer.SetBackground(icon.Config.BackColor->String(), 1);
  }
  for (const engine::ShapeGroup& group : icon.Shapes) {
    renderer.BeginShape(group.Color.String());
    for (const engine::Shape& shape : group.Shapes) {
      if (shape.Type == "polygon") {
        std::array<renderer::Point, engine::kMaxShapePoints> points{};
        for (std::size_t j = 0; j < shape.Points.size(); ++j) {
          points[j] = toImage(shape.Transform, shape.Points[j]);
        }
        renderer.AddPolygon(std::span<const renderer::Point>(points.data(), shape.Points.size()));
      } else if (shape.Type == "circle" && shape.Points.size() >= 2) {
        // The radius entry is a length, not a point: never transformed.
        renderer.AddCircle(toImage(shape.Transform, shape.Points[0]), shape.Points[1].X, shape.Invert);
      }
    }
  }
}

std::int64_t iconSize(const engine::Icon& icon) { return numeric::TruncToInt64(icon.Size); }

}  // namespace

Result<Icon> Generate(std::string_view value, std::int64_t size) {
  // Checked on the integer: above 2^53 the conversion to a float would
  // round, and the picture would not have the size asked for.
  if (size > kMaxSize) {
    return Error("size must be at most " + numeric::FormatInt(kMaxSize) + ", got " + numeric::FormatInt(size));
  }
  try {
    engine::Generator generator = engine::NewDefaultGenerator();
    Result<engine::IconRef> icon = generator.Generate(ComputeHash(value), static_cast<double>(size));
    if (!icon) {
      return icon.error();
    }
    return Icon(std::move(icon).value());
  } catch (...) {
    return fromException();
  }
}

Result<std::string> Icon::ToSVG() const {
  if (!icon_) {
    return std::string();
  }
  try {
    renderer::SVGRenderer svg = renderer::NewSVGRenderer(iconSize(*icon_));
    drawIcon(*icon_, svg);
    return svg.ToSVG();
  } catch (...) {
    return fromException();
  }
}

Result<std::vector<std::uint8_t>> Icon::ToPNG() const {
  if (!icon_) {
    return std::vector<std::uint8_t>();
  }
  try {
    Result<std::unique_ptr<renderer::PNGRenderer>> png = renderer::NewPNGRenderer(iconSize(*icon_));
    if (!png) {
      return png.error();
    }
    drawIcon(*icon_, *png.value());
    return png.value()->ToPNG();
  } catch (...) {
    return fromException();
  }
}

}  // namespace visagen
