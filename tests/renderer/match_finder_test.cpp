#include "renderer/row_match_finder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace visagen::renderer::deflate {
namespace {

using Bytes = std::vector<std::uint8_t>;

// How many bytes from p agree with those `distance` back, up to limit.
std::size_t plainLength(const Bytes& s, std::size_t p, std::size_t distance, std::size_t limit) {
  std::size_t length = 0;
  while (length < limit && s[p + length] == s[p + length - distance]) {
    ++length;
  }
  return length;
}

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
Raster flatColours(std::size_t pixelBytes, std::size_t width, std::size_t height, unsigned seed) {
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

std::vector<Raster> rasters() {
  std::vector<Raster> all;
  for (const std::size_t pixel : {3U, 4U}) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      all.push_back(flatColours(pixel, 9 + seed * 5, 40, seed));
    }
  }
  return all;
}

struct Mode {
  bool small;
  bool nearer;
};
constexpr Mode kModes[] = {{false, false}, {true, false}, {true, true}};

RowMatchFinder prepared(const Raster& r, Mode mode, SegmentView& view, RowMatchFinder::Scratch scratch = {}) {
  RowMatchFinder finder(r.rowBytes, r.pixelBytes, mode.small, mode.nearer, r.bytes.size(), std::move(scratch));
  view = {r.bytes.data(), 0, r.bytes.size(), 0};
  finder.prepare(view);
  return finder;
}

// Every match a search gives is as long as the bytes agree at its distance,
// and every fixed distance whose match is long enough is among them with
// that length.
TEST(RowMatchFinder, EveryMatchIsAsLongAsTheBytesAgree) {
  for (const Raster& r : rasters()) {
    for (const Mode mode : kModes) {
      SCOPED_TRACE(r.name + (mode.small ? " small" : "") + (mode.nearer ? " nearer" : ""));
      SegmentView view;
      RowMatchFinder finder = prepared(r, mode, view);
      RowMatchFinder::Cursor cursor;
      Candidates found{};
      std::size_t fixedMatches = 0;
      for (std::size_t p = 0; p < r.bytes.size(); ++p) {
        const std::size_t limit = std::min(kMaxMatch, r.bytes.size() - p);
        const std::size_t n = finder.findCandidates(cursor, p, found);
        ASSERT_LE(finder.fixedFound(), n);
        for (std::size_t c = 0; c < n; ++c) {
          ASSERT_GE(found[c].length, kMinMatch) << "at " << p;
          ASSERT_LE(found[c].distance, p) << "at " << p;
          ASSERT_EQ(found[c].length, plainLength(r.bytes, p, found[c].distance, limit))
              << "at " << p << " distance " << found[c].distance;
        }
        for (std::size_t k = 0; k < finder.distanceCount(); ++k) {
          const std::size_t d = finder.distance(k);
          if (d > p || plainLength(r.bytes, p, d, limit) < kMinMatch) {
            continue;
          }
          ++fixedMatches;
          const auto end = found.begin() + static_cast<std::ptrdiff_t>(finder.fixedFound());
          ASSERT_NE(std::find_if(found.begin(), end, [&](const Candidate& m) { return m.distance == d; }), end)
              << "at " << p << " distance " << d;
        }
      }
      EXPECT_GT(fixedMatches, r.bytes.size() / 2);
    }
  }
}

// A search gives the same matches whichever searches came before it on its
// cursor: a finder that searches only p finds what one that searched every
// position before p finds there.
TEST(RowMatchFinder, SearchesDoNotDependOnEarlierOnes) {
  for (const Raster& r : rasters()) {
    for (const Mode mode : kModes) {
      SCOPED_TRACE(r.name + (mode.small ? " small" : "") + (mode.nearer ? " nearer" : ""));
      SegmentView view;
      RowMatchFinder every = prepared(r, mode, view);
      RowMatchFinder::Cursor cursor;
      Candidates found{};
      std::size_t chainMatches = 0;
      RowMatchFinder::Scratch scratch;
      for (std::size_t p = 0; p < r.bytes.size(); p += 1 + p % 3) {
        const std::size_t n = every.findCandidates(cursor, p, found);
        chainMatches += n - every.fixedFound();
        SegmentView alone;
        RowMatchFinder single = prepared(r, mode, alone, std::move(scratch));
        RowMatchFinder::Cursor fresh;
        Candidates expected{};
        ASSERT_EQ(n, single.findCandidates(fresh, p, expected)) << "at " << p;
        for (std::size_t c = 0; c < n; ++c) {
          EXPECT_EQ(found[c].length, expected[c].length) << "at " << p << " match " << c;
          EXPECT_EQ(found[c].distance, expected[c].distance) << "at " << p << " match " << c;
        }
        scratch = std::move(single).release();
      }
      EXPECT_GT(chainMatches, 0U);
    }
  }
}

}  // namespace
}  // namespace visagen::renderer::deflate
