// Rows as a flat-colour picture has them, for the tests of the row
// deflater's match finder and parse.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace visagen::renderer::flat {

using Bytes = std::vector<std::uint8_t>;

struct Raster {
  std::string name;
  std::size_t pixelBytes;
  std::size_t rowBytes;  // a filter byte and the pixels
  Bytes bytes;
};

// Rows of runs of a few colours, as a flat-colour picture has them: fully
// transparent pixels (runs of zero bytes), pixels of one byte repeated,
// pixels whose first bytes repeat the byte before them, and rows that repeat
// the row above or shift it by a pixel.
inline Raster flatColours(std::size_t pixelBytes, std::size_t width, std::size_t height, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<Bytes> palette = {Bytes(pixelBytes, 0), Bytes(pixelBytes, 9), Bytes(pixelBytes, 0)};
  palette[2].back() = 7;
  for (int i = 0; i < 3; ++i) {
    Bytes colour(pixelBytes);
    for (std::uint8_t& b : colour) {
      b = static_cast<std::uint8_t>(random() % 4 * 60);
    }
    palette.push_back(colour);
  }
  Raster r{
      "pixel " + std::to_string(pixelBytes) + " seed " + std::to_string(seed), pixelBytes, 1 + width * pixelBytes, {}};
  Bytes row(r.rowBytes);
  for (std::size_t y = 0; y < height; ++y) {
    const unsigned kind = random() % 4;
    if (y == 0 || kind == 0) {
      for (std::size_t x = 0; x < width;) {
        const Bytes& colour = palette[random() % palette.size()];
        for (std::size_t run = 1 + random() % 12; run > 0 && x < width; --run, ++x) {
          std::copy(colour.begin(), colour.end(), row.begin() + static_cast<std::ptrdiff_t>(1 + x * pixelBytes));
        }
      }
    } else if (kind == 1) {
      std::rotate(row.begin() + 1, row.begin() + 1 + static_cast<std::ptrdiff_t>(pixelBytes), row.end());
    } else if (kind == 2) {
      const std::size_t x = random() % width;
      row[1 + x * pixelBytes] ^= 0x20U;
    }
    row[0] = static_cast<std::uint8_t>(random() % 2);
    r.bytes.insert(r.bytes.end(), row.begin(), row.end());
  }
  return r;
}

}  // namespace visagen::renderer::flat
