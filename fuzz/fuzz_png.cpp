// The PNG renderer for arbitrary colour texts, points and radii (huge,
// negative, off the raster, NaN), on rasters of at most 24 pixels a side
// (negative sizes included), and the encoding of whatever was painted;
// the same drawing plain and anti-aliased.
//
// Input: one size byte, then a sequence of operations, each an opcode byte
// and its arguments.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "fuzz/check.hpp"
#include "fuzz/fuzz_input.hpp"
#include "renderer/png.hpp"
#include "support/png_decode.hpp"

namespace {

using visagen::fuzz::check;
using visagen::renderer::Point;
using visagen::renderer::RGBA;

constexpr std::int64_t kMaxSide = 24;
constexpr std::size_t kMaxPoints = 12;

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Only "#rgb", "#rrggbb" and "#rrggbbaa" (with or without the "#") give
// colour bytes; any other text is black.
void checkParseColor(std::string_view text, double opacity) {
  const RGBA color = visagen::renderer::parseColor(text, opacity);
  std::string_view digits = text;
  if (digits.starts_with('#')) {
    digits.remove_prefix(1);
  }
  const bool readable = (digits.size() == 3 || digits.size() == 6 || digits.size() == 8) &&
                        std::all_of(digits.begin(), digits.end(), isHexDigit);
  if (!readable) {
    check(color.R == 0 && color.G == 0 && color.B == 0, "an unreadable colour text is black");
  }
  check(visagen::renderer::parseColor(text, opacity) == color, "parsing is a function of its arguments");
}

// The file holds the raster's pixels, fully transparent ones as zeros.
void checkEncoding(const visagen::renderer::PNGRenderer& png) {
  const std::vector<std::uint8_t> file = png.ToPNG().value();
  const visagen::renderer::Raster& raster = png.raster();
  if (raster.width() == 0) {
    check(file.empty(), "a raster without pixels encodes as nothing");
    return;
  }
  const visagen::testing::DecodedPNG decoded = visagen::testing::DecodePNG(file);
  check(decoded.ok && std::cmp_equal(decoded.width, raster.width()), "the PNG decodes at the raster's size");
  std::size_t i = 0;
  for (std::int64_t y = raster.first(); y < raster.end(); ++y) {
    for (std::int64_t x = raster.first(); x < raster.end(); ++x, i += 4) {
      const RGBA pixel = raster.At(x, y);
      const RGBA expected = pixel.A == 0 ? RGBA{} : pixel;
      const RGBA written{decoded.rgba[i], decoded.rgba[i + 1], decoded.rgba[i + 2], decoded.rgba[i + 3]};
      check(written == expected, "the PNG holds the raster's pixels");
    }
  }
  check(png.ToPNG().value() == file, "encoding twice gives the same bytes");
}

// The input's operations on a renderer of the side the input gives, plain
// or anti-aliased (coverage.hpp, which reads its coordinates unrounded),
// checking the colour texts on the way and, plain, that every disc covers
// its centre; returned with its raster complete.
std::unique_ptr<visagen::renderer::PNGRenderer> paint(const std::uint8_t* data, std::size_t size, bool antiAlias) {
  visagen::fuzz::Input input(data, size);
  const std::int64_t side = static_cast<std::int8_t>(input.byte()) % (kMaxSide + 1);
  std::unique_ptr<visagen::renderer::PNGRenderer> png = visagen::renderer::NewPNGRenderer(side, antiAlias).value();
  const visagen::renderer::Raster& raster = png->raster();
  RGBA current;
  while (!input.empty()) {
    switch (input.byte() % 4) {
      case 0: {
        const std::string_view color = input.text(12);
        const double opacity = input.number();
        checkParseColor(color, opacity);
        png->SetBackground(color, opacity);
        break;
      }
      case 1: {
        const std::string_view color = input.text(12);
        checkParseColor(color, 1);
        png->BeginShape(color);
        current = visagen::renderer::parseColor(color, 1);
        break;
      }
      case 2: {
        std::vector<Point> points(input.byte() % (kMaxPoints + 1));
        for (Point& p : points) {
          p = {input.number(), input.number()};
        }
        png->AddPolygon(points);
        break;
      }
      default: {
        const Point center{input.number(), input.number()};
        const double radius = input.number();
        const bool invert = (input.byte() & 1U) != 0;
        png->AddCircle(center, radius, invert);
        // Plain, every disc with a radius of 0 or more covers its centre
        // pixel; anti-aliased, a small one covers only part of it.
        const std::int64_t x = visagen::renderer::roundToPixel(center.X);
        const std::int64_t y = visagen::renderer::roundToPixel(center.Y);
        if (!antiAlias && visagen::renderer::roundToPixel(radius) >= 0 && raster.contains(x, y)) {
          check(raster.At(x, y) == (invert ? RGBA{} : current), "a disc covers its centre");
        }
        break;
      }
    }
  }
  png->Flush();
  return png;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const bool antiAlias : {false, true}) {
    const std::unique_ptr<visagen::renderer::PNGRenderer> png = paint(data, size, antiAlias);
    checkEncoding(*png);
    if (antiAlias) {
      // Its shapes are gathered by colour and composited later: the same
      // drawing must still give the same pixels.
      const std::unique_ptr<visagen::renderer::PNGRenderer> repeated = paint(data, size, antiAlias);
      const visagen::renderer::Raster& first = png->raster();
      const visagen::renderer::Raster& again = repeated->raster();
      check(again.width() == first.width() &&
                std::equal(first.bytes(), first.bytes() + 4 * first.width() * first.width(), again.bytes()),
            "the anti-aliased raster is a function of what was drawn");
    }
  }
  return 0;
}
