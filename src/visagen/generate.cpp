// The icon handle, Generate, and the two exports.
#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <optional>
#include <utility>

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

// Style fields that no clamp can put in range.
std::optional<Error> checkNumbers(const Style& style) {
  const std::pair<double, const char*> fields[] = {
      {style.ColorSaturation, "ColorSaturation"},
      {style.GrayscaleSaturation, "GrayscaleSaturation"},
      {style.ColorLightness.Min, "ColorLightness.Min"},
      {style.ColorLightness.Max, "ColorLightness.Max"},
      {style.GrayscaleLightness.Min, "GrayscaleLightness.Min"},
      {style.GrayscaleLightness.Max, "GrayscaleLightness.Max"},
      {style.IconPadding, "IconPadding"},
  };
  for (const auto& [number, name] : fields) {
    if (std::isnan(number)) {
      return Error(std::string("style: ") + name + " is not a number");
    }
  }
  // Infinite hues have no place on the circle either.
  if (std::any_of(style.Hues.begin(), style.Hues.end(), [](double hue) { return !std::isfinite(hue); })) {
    return Error("style: Hues holds a value that is not a finite number");
  }
  // Half the size on both sides leaves no grid: the picture would shrink to
  // nothing or, with the cells' side negative, come out turned over.
  if (style.IconPadding >= kMaxIconPadding) {
    std::string message = "style: IconPadding must be below 0.5, got ";
    numeric::AppendShortest(message, style.IconPadding);
    return Error(std::move(message));
  }
  return std::nullopt;
}

engine::ColorConfig configOf(const Style& style) {
  engine::ColorConfig config;
  config.ColorSaturation = style.ColorSaturation;
  config.GrayscaleSaturation = style.GrayscaleSaturation;
  config.ColorLightness = {style.ColorLightness.Min, style.ColorLightness.Max};
  config.GrayscaleLightness = {style.GrayscaleLightness.Min, style.GrayscaleLightness.Max};
  config.Hues = style.Hues;
  if (style.Background) {
    engine::Color color;
    color.R = style.Background->R;
    color.G = style.Background->G;
    color.B = style.Background->B;
    color.A = style.Background->A;
    config.BackColor = color;
  }
  config.IconPadding = style.IconPadding;
  return config;
}

// One request through a generator made for it: nothing carries over between
// calls. The generator is dropped afterwards, so its cache could never serve
// and is skipped.
Result<Icon> generateWith(const engine::ColorConfig& config, std::string_view value, std::int64_t size) {
  // Checked on the integer: above 2^53 the conversion to a float would
  // round, and the picture would not have the size asked for.
  if (size > kMaxSize) {
    return Error("size must be at most " + numeric::FormatInt(kMaxSize) + ", got " + numeric::FormatInt(size));
  }
  try {
    const engine::Generator generator = engine::NewGenerator(config);
    Result<engine::IconRef> icon = generator.generateUncached(ComputeHash(value), static_cast<double>(size));
    if (!icon) {
      return icon.error();
    }
    return detail::MakeIcon(std::move(icon).value());
  } catch (...) {
    return fromException();
  }
}

}  // namespace

Result<Icon> detail::MakeIcon(std::shared_ptr<const engine::Icon> icon) { return Icon(std::move(icon)); }

Result<Icon> Generate(std::string_view value, std::int64_t size) {
  return generateWith(engine::DefaultColorConfig(), value, size);
}

Result<Icon> Generate(std::string_view value, std::int64_t size, const Style& style) {
  if (auto error = checkNumbers(style)) {
    return *error;
  }
  try {
    return generateWith(configOf(style), value, size);
  } catch (...) {  // copying the hue list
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
