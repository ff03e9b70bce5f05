#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/deflate.hpp"
#include "renderer/flat_rows.hpp"
#include "support/png_decode.hpp"
#include "visagen/visagen.hpp"

namespace visagen::renderer {
namespace {

using flat::Bytes;
using flat::flatColours;
using flat::Raster;

std::uint64_t fnv1a(const Bytes& bytes) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const std::uint8_t b : bytes) {
    h = (h ^ b) * 1099511628211ULL;
  }
  return h;
}

struct Pinned {
  std::size_t pixelBytes;
  std::size_t width;
  std::size_t height;
  unsigned seed;
  std::size_t size;  // of the stream
  std::uint64_t digest;
};

// The streams of rows of every kind of search: small (up to 32 KiB) ones
// whose first parse is of 70 bytes or less, searched again harder (in
// the tiniest, up to 8 KiB, also for nearer matches), other small ones and
// longer ones. A parse may choose among matches and
// paths that all inflate to the rows; these are the ones it chose when the
// encoder's files were pinned, so a change that keeps the pictures but moves
// a match shows here. A change meant to alter the bytes (smaller files, held
// by the size tests) re-pins these values in its own commit, saying why.
constexpr Pinned kPinned[] = {
    {4, 6, 5, 7, 34, 0xda5a7af8f4b3b5f7ULL},       {3, 12, 20, 1, 103, 0x8e12f3badb8cc8d9ULL},
    {4, 24, 40, 2, 211, 0x4d0f658ec735fb45ULL},    {4, 40, 50, 3, 345, 0x232e4a15a319e3d4ULL},
    {3, 64, 60, 4, 422, 0x29f892dd96b384b2ULL},    {4, 70, 120, 5, 918, 0x3436b598da53ccffULL},
    {3, 100, 150, 6, 1449, 0x89434ef360318827ULL},
};

TEST(DeflateParse, FlatRowsCodeAsPinned) {
  for (const Pinned& pin : kPinned) {
    const Raster r = flatColours(pin.pixelBytes, pin.width, pin.height, pin.seed);
    SCOPED_TRACE(r.name + " of " + std::to_string(r.bytes.size()) + " bytes");
    Bytes z;
    DeflateRows(r.bytes, r.rowBytes, r.pixelBytes, z);
    ASSERT_EQ(testing::Inflate(z), r.bytes);
    EXPECT_EQ(z.size(), pin.size);
    EXPECT_EQ(fnv1a(z), pin.digest);
  }
}

// The files of icons at avatar sizes, plain, anti-aliased and over a
// background, as they were pinned (the pictures are pinned elsewhere; these
// pin the bytes that code them).
TEST(DeflateParse, IconFilesAreAsPinned) {
  struct Files {
    std::int64_t size;
    std::size_t bytes;  // of all the files
    std::uint64_t digest;
  };
  constexpr Files kFiles[] = {
      {16, 11968, 0xa9ca138bd1587513ULL}, {32, 16612, 0x292d916cd6f73c84ULL},  {64, 27030, 0x578bbab7be5c826cULL},
      {96, 36958, 0x826542c1fc4dbbb6ULL}, {128, 54396, 0xed665650c41b3397ULL}, {200, 83660, 0xddea07080e0436feULL},
  };
  for (const Files& files : kFiles) {
    Bytes all;
    for (int i = 0; i < 100; ++i) {
      visagen::Style style;
      style.AntiAlias = i % 3 == 1;
      if (i % 3 == 2) {
        style.Background = visagen::RGBA{240, 240, 240, 255};
      }
      const visagen::Result<visagen::Icon> icon = visagen::Generate("pin-" + std::to_string(i), files.size, style);
      ASSERT_TRUE(icon);
      const visagen::Result<Bytes> png = icon->ToPNG();
      ASSERT_TRUE(png);
      all.insert(all.end(), png->begin(), png->end());
    }
    EXPECT_EQ(all.size(), files.bytes) << files.size << " px";
    EXPECT_EQ(fnv1a(all), files.digest) << files.size << " px";
  }
}

}  // namespace
}  // namespace visagen::renderer
