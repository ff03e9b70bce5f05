// The PNG encoder on arbitrary rasters: random, flat, striped, noisy, tiny,
// and rows 16384 pixels wide, opaque, transparent or translucent. Every file
// must inflate (zlib) to rows whose filters are none or up and that unfilter
// to the pixels the file should hold, and decode (libpng) to those pixels.
// The target also reports, on standard error, each new worst ratio of its
// IDAT to zlib level 9 on the same rows above 1.
//
// Input: a kind byte, the sides, a colour mode and a seed; for random
// rasters the rest of the input is the pixels, repeated.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "fuzz/check.hpp"
#include "fuzz/fuzz_input.hpp"
#include "renderer/png.hpp"
#include "support/png_decode.hpp"

namespace {

using visagen::fuzz::check;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kWide = 16384;

// A small deterministic generator for the patterned kinds.
struct Random {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005U + 1442695040888963407U;
    return static_cast<std::uint32_t>(state >> 33U);
  }
};

struct Raster {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  Bytes rgba;
};

Raster makeRaster(visagen::fuzz::Input& input) {
  Raster r;
  const unsigned kind = input.byte() % 6;
  const unsigned sideA = input.byte();
  const unsigned sideB = input.byte();
  const unsigned mode = input.byte() % 4;  // opaque, transparent, translucent, anything
  Random random{input.u64()};
  switch (kind) {
    case 4:  // tiny
      r.width = 1 + sideA % 4;
      r.height = 1 + sideB % 4;
      break;
    case 5:  // 16384-pixel rows
      r.width = kWide;
      r.height = 1 + sideB % 3;
      break;
    default:
      r.width = 1 + sideA % 192;
      r.height = 1 + sideB % 192;
  }
  const std::size_t pixels = std::size_t{r.width} * r.height;
  r.rgba.resize(4 * pixels);
  std::vector<std::uint32_t> palette(8);
  for (std::uint32_t& colour : palette) {
    colour = random.next();
  }
  const unsigned stripe = 1 + random.next() % 64;
  Bytes rest;
  while (!input.empty()) {
    rest.push_back(input.byte());
  }
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::size_t x = i % r.width;
    const std::size_t y = i / r.width;
    std::uint32_t colour = 0;
    switch (kind) {
      case 0:
        colour = rest.empty() ? random.next()
                              : std::uint32_t{rest[(4 * i) % rest.size()]} |
                                    (std::uint32_t{rest[(4 * i + 1) % rest.size()]} << 8U) |
                                    (std::uint32_t{rest[(4 * i + 2) % rest.size()]} << 16U) |
                                    (std::uint32_t{rest[(4 * i + 3) % rest.size()]} << 24U);
        break;
      case 1:
        colour = palette[0];
        break;
      case 2:
        colour = palette[((x + y * (stripe % 3)) / stripe) % palette.size()];
        break;
      default:  // flat cells with noise: noisy, and the kinds whose size is their point
        colour = palette[(x / stripe + y / stripe) % 4];
        if (random.next() % 16 == 0) {
          colour ^= random.next() & 0x0F0F0F0FU;
        }
    }
    std::uint8_t* p = &r.rgba[4 * i];
    p[0] = static_cast<std::uint8_t>(colour);
    p[1] = static_cast<std::uint8_t>(colour >> 8U);
    p[2] = static_cast<std::uint8_t>(colour >> 16U);
    const auto alpha = static_cast<std::uint8_t>(colour >> 24U);
    p[3] = mode == 0 ? 255 : mode == 1 ? (alpha < 128 ? 0 : 255) : mode == 2 ? (alpha | 1U) : alpha;
  }
  return r;
}

// What the file must hold: RGB or RGBA bytes, transparent pixels as zeros.
Bytes expectedRows(const Raster& r, bool rgb) {
  Bytes out;
  for (std::size_t i = 0; i < r.rgba.size(); i += 4) {
    const bool clear = r.rgba[i + 3] == 0;
    for (std::size_t c = 0; c < (rgb ? 3U : 4U); ++c) {
      out.push_back(clear ? 0 : r.rgba[i + c]);
    }
  }
  return out;
}

void reportSize(const Bytes& idat, const Bytes& rows, const Raster& r) {
  static double worst = 1;
  uLongf length = compressBound(rows.size());
  Bytes z(length);
  if (compress2(z.data(), &length, rows.data(), rows.size(), 9) != Z_OK) {
    return;
  }
  const double ratio = static_cast<double>(idat.size()) / static_cast<double>(length);
  if (ratio > worst) {
    worst = ratio;
    (void)std::fprintf(stderr, "fuzz_encode: new worst size against zlib 9: %.4f (%zu / %lu bytes, %u x %u)\n", ratio,
                       idat.size(), length, r.width, r.height);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  visagen::fuzz::Input input(data, size);
  const Raster r = makeRaster(input);
  Bytes file;
  check(visagen::renderer::EncodePNG(r.rgba.data(), r.width, r.height, file), "the raster encodes");
  const visagen::testing::DecodedPNG decoded = visagen::testing::DecodePNG(file);
  check(decoded.ok && decoded.width == r.width && decoded.height == r.height, "the file decodes at its size");
  check(decoded.chunks == std::vector<std::string>{"IHDR", "IDAT", "IEND"}, "the file has IHDR, IDAT, IEND");
  bool opaque = true;
  for (std::size_t i = 3; i < r.rgba.size(); i += 4) {
    opaque = opaque && r.rgba[i] == 255;
  }
  check(decoded.colorType == (opaque ? 2 : 6), "the colour type follows the alpha");
  const std::optional<Bytes> rows = visagen::testing::Inflate(decoded.idat);
  check(rows.has_value(), "the IDAT data inflates");
  const std::size_t rowBytes = std::size_t{r.width} * (opaque ? 3 : 4);
  check(visagen::testing::UnfilterNoneOrUp(*rows, rowBytes, r.height) == expectedRows(r, opaque),
        "the rows unfilter to the pixels");
  check(decoded.rgba == expectedRows(r, false), "libpng decodes the pixels");
  Bytes again;
  check(visagen::renderer::EncodePNG(r.rgba.data(), r.width, r.height, again) && again == file,
        "encoding twice gives the same bytes");
  reportSize(decoded.idat, *rows, r);
  return 0;
}
