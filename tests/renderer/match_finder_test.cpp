#include "renderer/row_match_finder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "renderer/flat_rows.hpp"

namespace visagen::renderer::deflate {
namespace {

using flat::Bytes;
using flat::flatColours;
using flat::Raster;

// How many bytes from p agree with those `distance` back, up to limit.
std::size_t plainLength(const Bytes& s, std::size_t p, std::size_t distance, std::size_t limit) {
  std::size_t length = 0;
  while (length < limit && s[p + length] == s[p + length - distance]) {
    ++length;
  }
  return length;
}

std::vector<Raster> rasters() {
  std::vector<Raster> all;
  for (const std::size_t pixel : {3U, 4U, 6U}) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      all.push_back(flatColours(pixel, 9 + seed * 5, 40, seed));
    }
  }
  return all;
}

// Plain, or searched harder (as the parser does in small files), also for nearer matches.
struct Mode {
  bool harder;
  bool nearer;
};
constexpr Mode kModes[] = {{false, false}, {true, false}, {true, true}};

std::string label(const Raster& r, Mode mode) {
  return r.name + (mode.harder ? " harder" : "") + (mode.nearer ? " nearer" : "");
}

RowMatchFinder prepared(const Raster& r, Mode mode, SegmentView& view, RowMatchFinder::Scratch scratch = {}) {
  RowMatchFinder finder(r.rowBytes, r.pixelBytes, r.bytes.size(), std::move(scratch));
  view = {r.bytes.data(), 0, r.bytes.size(), 0};
  finder.prepare(view);
  if (mode.harder) {
    finder.searchHarder(mode.nearer);
  }
  return finder;
}

// Every match a search gives is as long as the bytes agree at its distance,
// and every fixed distance whose match is long enough is among them with
// that length.
TEST(RowMatchFinder, EveryMatchIsAsLongAsTheBytesAgree) {
  for (const Raster& r : rasters()) {
    for (const Mode mode : kModes) {
      SCOPED_TRACE(label(r, mode));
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
      SCOPED_TRACE(label(r, mode));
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

// Searching harder makes one byte back a fixed distance, also where it was
// one already (pixels of one byte, rows of one pixel); with nearer matches
// the chain's candidates may be as long as the one before them where
// nearer, and otherwise each is longer.
TEST(RowMatchFinder, SearchingHarderAddsOneByteBackAndNearerMatches) {
  std::vector<Raster> all = rasters();
  all.push_back(flatColours(1, 30, 20, 4));
  all.push_back(flatColours(4, 1, 60, 5));
  std::size_t asLongButNearer = 0;
  for (const Raster& r : all) {
    for (const Mode mode : kModes) {
      SCOPED_TRACE(label(r, mode));
      SegmentView view;
      RowMatchFinder finder = prepared(r, mode, view);
      bool byteBackFixed = false;
      for (std::size_t k = 0; k < finder.distanceCount(); ++k) {
        byteBackFixed = byteBackFixed || finder.distance(k) == 1;
      }
      EXPECT_EQ(byteBackFixed, mode.harder || r.pixelBytes == 1 || r.rowBytes == r.pixelBytes + 1);
      RowMatchFinder::Cursor cursor;
      Candidates found{};
      std::size_t byteBackMatches = 0;
      for (std::size_t p = 0; p < r.bytes.size(); ++p) {
        const std::size_t n = finder.findCandidates(cursor, p, found);
        for (std::size_t c = 0; c < finder.fixedFound(); ++c) {
          byteBackMatches += found[c].distance == 1 ? 1 : 0;
        }
        for (std::size_t c = finder.fixedFound() + 1; c < n; ++c) {
          if (found[c].length == found[c - 1].length) {
            ASSERT_TRUE(mode.nearer) << "at " << p << " match " << c;
            ASSERT_LT(found[c].distance, found[c - 1].distance) << "at " << p << " match " << c;
            ++asLongButNearer;
          } else {
            ASSERT_GT(found[c].length, found[c - 1].length) << "at " << p << " match " << c;
          }
        }
      }
      if (byteBackFixed) {
        EXPECT_GT(byteBackMatches, 0U);
      }
    }
  }
  EXPECT_GT(asLongButNearer, 0U);
}

}  // namespace
}  // namespace visagen::renderer::deflate
