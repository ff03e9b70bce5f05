// Generate with a Style: every field from the input (NaN, infinities, huge
// and tiny numbers, numbers just outside their ranges, hue lists, any
// background), held against the same style put into range by hand.
//
// What must hold: a NaN fails with the name of the first such field, a hue
// that is not finite and a padding of half the size or more with their own
// messages; any other style gives the very pictures (SVG bytes, PNG bytes)
// of the style with its numbers held to 0..1 (the padding to 0 from below)
// and its bounds in order, and with its hue list replaced by the one hue of
// it that the value picks; a transparent background gives the PNG of none.
//
// Input: size byte, seven numbers, the hue count and hues, the background,
// then the value.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/check.hpp"
#include "fuzz/fuzz_input.hpp"
#include "numeric/number_format.hpp"
#include "visagen/visagen.hpp"

namespace {

using visagen::fuzz::check;

// PNG is made up to this size; SVG at any size the size byte gives.
constexpr std::int64_t kMaxFuzzedPNGSize = 64;

// A style number: anything at all, a fraction in range, or one a little
// outside it.
double styleNumber(visagen::fuzz::Input& input) {
  switch (input.byte() % 4) {
    case 0:
    case 1:
      return input.number();
    case 2:
      return input.byte() / 255.0;
    default:
      return static_cast<std::int16_t>(input.byte() | (input.byte() << 8U)) / 10000.0;
  }
}

double hue(visagen::fuzz::Input& input) {
  switch (input.byte() % 3) {
    case 0:
      return input.number();
    case 1:
      return static_cast<std::int16_t>(input.byte() | (input.byte() << 8U));  // whole degrees, any turn
    default:
      return input.byte() * 1.5;
  }
}

std::optional<visagen::RGBA> background(visagen::fuzz::Input& input) {
  const std::uint8_t kind = input.byte() % 4;
  if (kind == 0) {
    return std::nullopt;
  }
  visagen::RGBA color{input.byte(), input.byte(), input.byte(), 255};
  color.A = kind == 1 ? 255 : kind == 2 ? 0 : input.byte();
  return color;
}

void inRange(visagen::LightnessRange& range) {
  range.Min = std::clamp(range.Min, 0.0, 1.0);
  range.Max = std::clamp(range.Max, 0.0, 1.0);
  if (range.Max < range.Min) {
    std::swap(range.Min, range.Max);
  }
}

// The first field that is not a number, in the order the fields are listed.
std::optional<std::string> notANumber(const visagen::Style& style) {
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
      return std::string("style: ") + name + " is not a number";
    }
  }
  return std::nullopt;
}

struct Pictures {
  std::string svg;
  std::vector<std::uint8_t> png;

  friend bool operator==(const Pictures&, const Pictures&) = default;
};

Pictures picturesOf(std::string_view value, std::int64_t size, const visagen::Style& style) {
  const visagen::Result<visagen::Icon> icon = visagen::Generate(value, size, style);
  check(icon.ok(), "a style of numbers generates");
  Pictures pictures{icon->ToSVG().value(), {}};
  if (size <= kMaxFuzzedPNGSize) {
    pictures.png = icon->ToPNG().value();
  }
  return pictures;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  visagen::fuzz::Input input(data, size);
  const std::uint8_t sizeByte = input.byte();
  const std::int64_t side = (sizeByte & 0x80U) != 0 ? 1 + (sizeByte & 0x7FU) * 40 : 1 + sizeByte % kMaxFuzzedPNGSize;
  visagen::Style style;
  style.ColorSaturation = styleNumber(input);
  style.GrayscaleSaturation = styleNumber(input);
  style.ColorLightness = {styleNumber(input), styleNumber(input)};
  style.GrayscaleLightness = {styleNumber(input), styleNumber(input)};
  style.IconPadding = styleNumber(input);
  for (int count = input.byte() % 5; count > 0; --count) {
    style.Hues.push_back(hue(input));
  }
  style.Background = background(input);
  const std::string_view value = input.remainder();

  const visagen::Result<visagen::Icon> icon = visagen::Generate(value, side, style);
  if (const std::optional<std::string> message = notANumber(style)) {
    check(!icon.ok() && icon.error().message() == *message, "a NaN fails with the name of its field");
    return 0;
  }
  if (std::any_of(style.Hues.begin(), style.Hues.end(), [](double h) { return !std::isfinite(h); })) {
    check(!icon.ok() && icon.error().message() == "style: Hues holds a value that is not a finite number",
          "a hue that is not finite fails");
    return 0;
  }
  if (style.IconPadding >= visagen::kMaxIconPadding) {
    std::string message = "style: IconPadding must be below 0.5, got ";
    visagen::numeric::AppendShortest(message, style.IconPadding);
    check(!icon.ok() && icon.error().message() == message, "a padding that leaves no grid fails");
    return 0;
  }
  check(icon.ok(), "every other style generates");
  const Pictures pictures = picturesOf(value, side, style);

  visagen::Style tame = style;
  tame.ColorSaturation = std::clamp(style.ColorSaturation, 0.0, 1.0);
  tame.GrayscaleSaturation = std::clamp(style.GrayscaleSaturation, 0.0, 1.0);
  inRange(tame.ColorLightness);
  inRange(tame.GrayscaleLightness);
  tame.IconPadding = std::max(style.IconPadding, 0.0);
  bool matched = style.Hues.empty() && picturesOf(value, side, tame) == pictures;
  for (const double h : style.Hues) {
    tame.Hues = {h};
    matched = matched || picturesOf(value, side, tame) == pictures;
  }
  check(matched, "the style gives the pictures of itself put into range, with one of its hues");

  if (style.Background && style.Background->A == 0 && side <= kMaxFuzzedPNGSize) {
    visagen::Style none = style;
    none.Background.reset();
    check(picturesOf(value, side, none).png == pictures.png, "a transparent background gives the PNG of none");
  }
  return 0;
}
