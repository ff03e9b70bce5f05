// The icon handle, Generate, and the two exports.
#include <exception>
#include <new>

#include "engine/generator.hpp"
#include "numeric/number_format.hpp"
#include "renderer/png.hpp"
#include "renderer/svg.hpp"
#include "visagen/export.hpp"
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

}  // namespace

Result<Icon> Generate(std::string_view value, std::int64_t size) {
  // Checked on the integer: above 2^53 the conversion to a float would
  // round, and the picture would not have the size asked for.
  if (size > kMaxSize) {
    return Error("size must be at most " + numeric::FormatInt(kMaxSize) + ", got " + numeric::FormatInt(size));
  }
  try {
    // A generator per call, as nothing may carry over between calls; it is
    // dropped afterwards, so its cache could never serve and is skipped.
    const engine::Generator generator = engine::NewDefaultGenerator();
    Result<engine::IconRef> icon = generator.generateUncached(ComputeHash(value), static_cast<double>(size));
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
    renderer::SVGRenderer svg = renderer::NewSVGRenderer(detail::iconSize(*icon_));
    detail::drawIcon(*icon_, svg);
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
    Result<std::unique_ptr<renderer::PNGRenderer>> png = renderer::NewPNGRenderer(detail::iconSize(*icon_));
    if (!png) {
      return png.error();
    }
    detail::drawIcon(*icon_, *png.value());
    return png.value()->ToPNG();
  } catch (...) {
    return fromException();
  }
}

}  // namespace visagen
