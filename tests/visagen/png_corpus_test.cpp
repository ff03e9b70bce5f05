// The PNG files of real icons, read back two independent ways: the IDAT data
// inflated by zlib and unfiltered here must give the pixels the file should
// hold, and libpng must decode the same pixels. Many values, sizes from 1 to
// 1024 pixels, and transparent, opaque and translucent backgrounds, so that
// both colour types and every filter choice occur.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/generator.hpp"
#include "renderer/png.hpp"
#include "support/png_decode.hpp"
#include "visagen/export.hpp"
#include "visagen/visagen.hpp"

namespace visagen {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Background {
  const char* color;  // nullptr: none
  double opacity;
};

// What the file must hold for the raster: RGB when every pixel is opaque,
// else RGBA with transparent pixels as zeros.
Bytes expectedPixels(const renderer::Raster& raster, bool rgb) {
  Bytes pixels;
  for (std::int64_t y = raster.first(); y < raster.end(); ++y) {
    for (std::int64_t x = raster.first(); x < raster.end(); ++x) {
      const renderer::RGBA p = raster.At(x, y);
      const renderer::RGBA written = p.A == 0 ? renderer::RGBA{} : p;
      pixels.insert(pixels.end(), {written.R, written.G, written.B});
      if (!rgb) {
        pixels.push_back(written.A);
      }
    }
  }
  return pixels;
}

bool allOpaque(const renderer::Raster& raster) {
  for (std::int64_t y = raster.first(); y < raster.end(); ++y) {
    for (std::int64_t x = raster.first(); x < raster.end(); ++x) {
      if (raster.At(x, y).A != 255) {
        return false;
      }
    }
  }
  return true;
}

TEST(PNGCorpus, EveryFileInflatesToItsRowsAndDecodesToItsRaster) {
  const std::int64_t sizes[] = {1,  2,  3,  4,  5,  7,   8,   13,  16,  24,  31,  32,  48,
                                50, 64, 95, 96, 97, 100, 128, 150, 200, 256, 333, 512, 1024};
  const Background backgrounds[] = {{nullptr, 0}, {"#f0f0f0", 1}, {"#1428c8", 0.5}, {"#203040", 1}};
  std::size_t count = 0;  // so that a wrong loop cannot pass by testing nothing
  for (const std::int64_t size : sizes) {
    const int values = size >= 512 ? 2 : size >= 128 ? 4 : 8;
    for (const Background& background : backgrounds) {
      for (int v = 0; v < values; ++v) {
        const std::string value = "corpus-" + std::to_string(size) + "-" + std::to_string(v);
        engine::Generator generator = engine::NewDefaultGenerator();
        const engine::IconRef icon = generator.Generate(ComputeHash(value), static_cast<double>(size)).value();
        auto png = renderer::NewPNGRenderer(size).value();
        if (background.color != nullptr) {
          png->SetBackground(background.color, background.opacity);
        }
        detail::drawIcon(*icon, *png);
        const Bytes file = png->ToPNG().value();

        const testing::DecodedPNG decoded = testing::DecodePNG(file);
        ASSERT_TRUE(decoded.ok) << value;
        EXPECT_EQ(decoded.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"})) << value;
        EXPECT_EQ(decoded.bitDepth, 8);
        const bool opaque = allOpaque(png->raster());
        const Bytes pixels = expectedPixels(png->raster(), opaque);
        EXPECT_EQ(decoded.colorType, opaque ? 2 : 6) << value;
        const std::optional<Bytes> rows = testing::Inflate(decoded.idat);
        ASSERT_TRUE(rows) << value;
        const std::size_t rowBytes = static_cast<std::size_t>(size) * (opaque ? 3 : 4);
        EXPECT_EQ(testing::UnfilterNoneOrUp(*rows, rowBytes, static_cast<std::size_t>(size)), pixels) << value;
        EXPECT_EQ(decoded.rgba, expectedPixels(png->raster(), false)) << value;
        ++count;
      }
    }
  }
  EXPECT_EQ(count, 704U);
}

}  // namespace
}  // namespace visagen
