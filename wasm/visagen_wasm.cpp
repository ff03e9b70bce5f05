// The browser package's way into the library: a few C functions that the ES
// module beside it (index.js) calls with values already turned into bytes.
// Results are handed over in memory from malloc, which index.js copies out
// and frees.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "visagen/visagen.hpp"

namespace {

// Where a result goes: its bytes (from malloc) and their length.
struct Output {
  std::uint8_t* data;
  std::uint32_t size;
};

int hand(const void* data, std::size_t size, Output* out) {
  out->data = static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));  // NOLINT(cppcoreguidelines-no-malloc)
  if (out->data == nullptr) {
    out->size = 0;
    return 2;
  }
  if (size > 0) {
    std::memcpy(out->data, data, size);
  }
  out->size = static_cast<std::uint32_t>(size);
  return 0;
}

int fail(const std::string& message, Output* out) { return hand(message.data(), message.size(), out) == 0 ? 1 : 2; }

// The style's fields in the order index.js writes them (see styleFields there).
visagen::Style styleOf(const double* s) {
  visagen::Style style;
  style.ColorSaturation = s[0];
  style.GrayscaleSaturation = s[1];
  style.ColorLightness = {s[2], s[3]};
  style.GrayscaleLightness = {s[4], s[5]};
  style.IconPadding = s[6];
  if (s[7] != 0) {
    const auto byte = [](double v) { return static_cast<std::uint8_t>(v); };  // 0..255, checked by index.js
    style.Background = visagen::RGBA{byte(s[8]), byte(s[9]), byte(s[10]), byte(s[11])};
  }
  style.AntiAlias = s[12] != 0;
  const auto hues = static_cast<std::size_t>(s[13]);
  style.Hues.assign(s + 14, s + 14 + hues);
  return style;
}

}  // namespace

extern "C" {

// Draws the value's bytes at the size sizeHigh x 2^32 + sizeLow in `style` (null for the default) as
// SVG (format 0) or PNG (format 1). Returns 0 with the picture in `out`, 1
// with the library's message in `out`, 2 when memory ran out.
EMSCRIPTEN_KEEPALIVE int visagen_draw(int format, const char* value, std::uint32_t length, std::uint32_t sizeLow,
                                      std::int32_t sizeHigh, const double* style, Output* out) {
  // The size in two halves: numbers cross into the module faster than bigints.
  const auto size =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(sizeHigh)) << 32U) | sizeLow);
  const std::string_view text(value, length);
  const visagen::Result<visagen::Icon> icon =
      style == nullptr ? visagen::Generate(text, size) : visagen::Generate(text, size, styleOf(style));
  if (!icon) {
    return fail(icon.error().message(), out);
  }
  if (format == 0) {
    const visagen::Result<std::string> svg = icon->ToSVG();
    return svg ? hand(svg->data(), svg->size(), out) : fail(svg.error().message(), out);
  }
  const visagen::Result<std::vector<std::uint8_t>> png = icon->ToPNG();
  return png ? hand(png->data(), png->size(), out) : fail(png.error().message(), out);
}

// The 40 hexadecimal digits of the value's bytes, written at `digits`.
EMSCRIPTEN_KEEPALIVE void visagen_hash(const char* value, std::uint32_t length, char* digits) {
  const std::string hash = visagen::ComputeHash(std::string_view(value, length));
  std::memcpy(digits, hash.data(), hash.size());
}

// The text form of a number that is no safe integer ("0.5", "1e+21",
// "-0", "NaN"), at `text` (room for 32 bytes); returns its length.
EMSCRIPTEN_KEEPALIVE std::uint32_t visagen_text_form(double value, char* text) {
  const std::string form = visagen::TextForm(value);
  std::memcpy(text, form.data(), form.size());
  return static_cast<std::uint32_t>(form.size());
}

// The library's version text, at `text` (room for 32 bytes); returns its length.
EMSCRIPTEN_KEEPALIVE std::uint32_t visagen_version(char* text) {
  const std::string_view version = visagen::Version();
  std::memcpy(text, version.data(), version.size());
  return static_cast<std::uint32_t>(version.size());
}

}  // extern "C"
