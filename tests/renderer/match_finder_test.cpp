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

// A finder made plain and then told to search harder, as the parser does
// where a file is small, finds at every position what one made small finds;
// also where one byte back is already a fixed distance (pixels of one byte,
// rows of one pixel).
TEST(RowMatchFinder, SearchingHarderIsWhatSmallFinds) {
  std::vector<Raster> all = rasters();
  all.push_back(flatColours(1, 30, 20, 4));
  all.push_back(flatColours(4, 1, 60, 5));
  for (const Raster& r : all) {
    for (const bool nearer : {false, true}) {
      SCOPED_TRACE(r.name + (nearer ? " nearer" : ""));
      SegmentView view;
      RowMatchFinder small = prepared(r, {true, nearer}, view);
      RowMatchFinder harder = prepared(r, {false, false}, view);
      harder.searchHarder(nearer);
      ASSERT_EQ(harder.distanceCount(), small.distanceCount());
      ASSERT_EQ(harder.byteIndex(), small.byteIndex());
      for (std::size_t k = 0; k < small.distanceCount(); ++k) {
        ASSERT_EQ(harder.distance(k), small.distance(k)) << k;
        ASSERT_EQ(harder.firstValid(k), small.firstValid(k)) << k;
      }
      RowMatchFinder::Cursor smallCursor;
      RowMatchFinder::Cursor harderCursor;
      Candidates expected{};
      Candidates found{};
      std::size_t byteBackMatches = 0;
      for (std::size_t p = 0; p < r.bytes.size(); ++p) {
        const std::size_t n = small.findCandidates(smallCursor, p, expected);
        ASSERT_EQ(harder.findCandidates(harderCursor, p, found), n) << "at " << p;
        ASSERT_EQ(harder.fixedFound(), small.fixedFound()) << "at " << p;
        for (std::size_t c = 0; c < n; ++c) {
          ASSERT_EQ(found[c].length, expected[c].length) << "at " << p << " match " << c;
          ASSERT_EQ(found[c].distance, expected[c].distance) << "at " << p << " match " << c;
          byteBackMatches += found[c].distance == 1 ? 1 : 0;
        }
      }
      EXPECT_GT(byteBackMatches, 0U);
    }
  }
}

}  // namespace
}  // namespace visagen::renderer::deflate
