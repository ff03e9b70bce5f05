// The icon handle, Generate, and the two exports.
#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "engine/generator.hpp"
#include "numeric/number_format.hpp"
#include "renderer/buffer_pool.hpp"
#include "renderer/deflate.hpp"
#include "renderer/png.hpp"
#include "renderer/svg.hpp"
#include "renderer/webp.hpp"
#include "visagen/export.hpp"
#include "visagen/icon_data.hpp"
#include "visagen/svg_paths.hpp"
#include "visagen/visagen.hpp"

namespace visagen {
namespace {

static_assert(kMaxPNGSize == renderer::kMaxRasterSize);
static_assert(kMaxWebPSize == renderer::kMaxWebPSize);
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
// calls. The handle keeps what the generator chose and the configuration,
// from which each export draws what it needs.
Result<Icon> generateWith(std::shared_ptr<const engine::Generator> generator, std::string_view value, std::int64_t size,
                          bool antialias = false) {
  // Checked on the integer: above 2^53 the conversion to a float would
  // round, and the picture would not have the size asked for.
  if (size > kMaxSize) {
    return Error("size must be at most " + numeric::FormatInt(kMaxSize) + ", got " + numeric::FormatInt(size));
  }
  try {
    auto data = std::make_shared<detail::IconData>();
    detail::WriteHash(value, data->hash);
    // The hash is ComputeHash's text: forty lower-case hexadecimal digits.
    if (auto error = generator->ChooseForValidHash(data->Hash(), static_cast<double>(size), data->choice)) {
      return *error;
    }
    data->antialias = antialias;
    const engine::ColorConfig* config = &generator->GetConfig();
    data->config = std::shared_ptr<const engine::ColorConfig>(std::move(generator), config);
    return detail::MakeIcon(std::move(data));
  } catch (...) {
    return fromException();
  }
}

// The document assembled from its groups' path data and colours.
Result<std::string> writeSVG(const detail::IconData& icon) {
  const engine::ColorConfig& config = *icon.config;
  detail::DocumentPaths paths;
  if (auto error = detail::PathsForThisThread(icon.choice, config.IconPadding, paths)) {
    return *error;
  }
  using ColorText = std::array<char, engine::Color::kMaxTextSize>;
  std::array<ColorText, engine::kMaxGroups> colors{};
  std::array<renderer::PathPiece, engine::kMaxGroups> pieces;
  for (std::size_t g = 0; g < pieces.size(); ++g) {
    pieces[g] = {{colors[g].data(), icon.choice.Groups[g].color.WriteString(colors[g])}, paths.groups[g]};
  }
  ColorText background{};
  std::string_view backgroundText;
  if (config.BackColor) {
    backgroundText = {background.data(), config.BackColor->WriteString(background)};
  }
  return renderer::WriteSVGDocument(paths.root, {backgroundText, 1}, pieces);
}

// The raster both ToPNG and ToWebP encode.
Result<std::unique_ptr<renderer::PNGRenderer>> paintRaster(const detail::IconData& data, std::int64_t size) {
  Result<std::unique_ptr<renderer::PNGRenderer>> png = renderer::NewPNGRenderer(size, data.antialias);
  if (!png) {
    return png.error();
  }
  const Result<engine::IconRef> icon = engine::BuildIcon(data.Hash(), data.choice, *data.config);
  if (!icon) {
    return icon.error();
  }
  detail::drawIcon(**icon, *png.value());
  png.value()->Flush();  // anti-aliased, the raster is complete only now
  return png;
}

}  // namespace

Result<Icon> detail::MakeIcon(std::shared_ptr<const IconData> data) { return Icon(std::move(data)); }

Result<Icon> Generate(std::string_view value, std::int64_t size) {
  // Immutable, so any number of threads may share it; never destroyed, so
  // that threads still generating while the process exits can use it. The
  // handles point into it without owning it.
  static const engine::Generator& kDefault = *new engine::Generator(engine::NewDefaultGenerator());
  return generateWith(std::shared_ptr<const engine::Generator>(std::shared_ptr<void>(), &kDefault), value, size);
}

Result<Icon> Generate(std::string_view value, std::int64_t size, const Style& style) {
  if (auto error = checkNumbers(style)) {
    return *error;
  }
  try {
    return generateWith(std::make_shared<const engine::Generator>(engine::NewGenerator(configOf(style))), value, size,
                        style.AntiAlias);
  } catch (...) {  // copying the hue list
    return fromException();
  }
}

Result<std::string> Icon::ToSVG() const {
  if (!data_) {
    return std::string();
  }
  try {
    return writeSVG(*data_);
  } catch (...) {
    return fromException();
  }
}

Result<std::vector<std::uint8_t>> Icon::ToPNG() const {
  if (!data_) {
    return std::vector<std::uint8_t>();
  }
  try {
    Result<std::unique_ptr<renderer::PNGRenderer>> png = paintRaster(*data_, detail::iconSize(data_->choice.Size));
    if (!png) {
      return png.error();
    }
    return png.value()->ToPNG();
  } catch (...) {
    return fromException();
  }
}

Result<std::vector<std::uint8_t>> Icon::ToWebP() const {
  if (!data_) {
    return std::vector<std::uint8_t>();
  }
  // Refused before the raster is allocated.
  const std::int64_t size = detail::iconSize(data_->choice.Size);
  if (size > kMaxWebPSize) {
    return Error("WebP size must be at most " + numeric::FormatInt(kMaxWebPSize) + ", got " + numeric::FormatInt(size));
  }
  try {
    Result<std::unique_ptr<renderer::PNGRenderer>> png = paintRaster(*data_, size);
    if (!png) {
      return png.error();
    }
    return png.value()->ToWebP();
  } catch (...) {
    return fromException();
  }
}

void ReleaseMemory() {
  detail::ReleaseThreadPaths();
  renderer::ReleaseDeflateMemory();
  renderer::bufferPool().Release();
}

}  // namespace visagen
