// The comparison of an aliased picture with an anti-aliased one, on drawings
// made here: it must let edge differences through and catch everything else.
#include "support/image_compare.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace visagen::testing {
namespace {

struct Colour {
  std::uint8_t r, g, b;
};
constexpr Colour kBlue{0x2a, 0x5b, 0x8f};
constexpr Colour kNearBlue{0x2b, 0x5b, 0x8f};  // one step of red away

enum class Kind { disc, ring, square };

// One shape on a transparent square picture.
struct Drawing {
  Kind kind = Kind::disc;
  double cx = 32;
  double cy = 32;
  double radius = 20;  // of the disc and the ring, half the side of the square
  double hole = 0;     // the ring's inner radius
  Colour colour = kBlue;
  std::uint32_t side = 64;
};

bool covers(const Drawing& d, double x, double y) {
  const double dx = x - d.cx;
  const double dy = y - d.cy;
  const double distance = std::sqrt(dx * dx + dy * dy);
  switch (d.kind) {
    case Kind::disc:
      return distance < d.radius;
    case Kind::ring:
      return distance < d.radius && distance >= d.hole;
    case Kind::square:
      return std::fabs(dx) < d.radius && std::fabs(dy) < d.radius;
  }
  return false;
}

// `samples` by `samples` points per pixel: 1 paints aliased pixels, more
// give the partly covered edge pixels of an anti-aliasing renderer, in the
// shape's colour with the coverage as alpha.
DecodedPNG paint(const Drawing& d, int samples) {
  DecodedPNG image;
  image.ok = true;
  image.width = d.side;
  image.height = d.side;
  image.rgba.assign(std::size_t{d.side} * d.side * 4, 0);
  for (std::uint32_t y = 0; y < d.side; ++y) {
    for (std::uint32_t x = 0; x < d.side; ++x) {
      int hits = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          hits += covers(d, x + (sx + 0.5) / samples, y + (sy + 0.5) / samples) ? 1 : 0;
        }
      }
      if (hits == 0) {
        continue;
      }
      std::uint8_t* p = &image.rgba[(std::size_t{y} * d.side + x) * 4];
      p[0] = d.colour.r;
      p[1] = d.colour.g;
      p[2] = d.colour.b;
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * hits / (samples * samples)));
    }
  }
  return image;
}

Drawing moved(Drawing d, double by) {
  d.cx += by;
  d.cy += by;
  return d;
}

Drawing grown(Drawing d, double by) {
  d.radius += by;
  return d;
}

Drawing recoloured(Drawing d, Colour colour) {
  d.colour = colour;
  return d;
}

Drawing holed(Drawing d, double hole) {
  d.kind = Kind::ring;
  d.hole = hole;
  return d;
}

Drawing squared(Drawing d) {
  d.kind = Kind::square;
  d.radius = d.radius * std::sqrt(std::acos(-1.0)) / 2;  // the disc's area
  return d;
}

constexpr CompareTolerance kTolerance{};  // what the real-renderer test uses
const Drawing kDisc;
const Drawing kRing = holed(kDisc, 9);

struct Case {
  const char* what;
  Drawing reference;
  Drawing candidate;
  bool agrees;
};

TEST(CompareAwayFromEdges, LetsEdgesDifferAndCatchesShapesColoursAndHoles) {
  const Case cases[] = {
      {"the same disc", kDisc, kDisc, true},
      {"the same ring", kRing, kRing, true},
      {"edges a pixel out", kDisc, grown(kDisc, 1), true},
      {"edges two pixels out", kDisc, grown(kDisc, 2), true},
      {"edges two pixels in", kDisc, grown(kDisc, -2), true},
      {"moved by a pixel and a half", kDisc, moved(kDisc, 1.5), true},
      {"edges four pixels out", kDisc, grown(kDisc, 4), false},
      {"edges four pixels in", kDisc, grown(kDisc, -4), false},
      {"moved by four pixels", kDisc, moved(kDisc, 4), false},
      {"a colour one step off", kDisc, recoloured(kDisc, kNearBlue), false},
      {"a ring whose hole is missing", kRing, kDisc, false},
      {"a hole that should not be there", kDisc, kRing, false},
      {"a square of the disc's area", kDisc, squared(kDisc), false},
  };
  for (const Case& c : cases) {
    const Comparison result = CompareAwayFromEdges(paint(c.reference, 8), paint(c.candidate, 1), kTolerance);
    EXPECT_EQ(result.Agrees(kTolerance), c.agrees) << c.what << ": " << result.problem;
    EXPECT_EQ(result.mismatched == 0, c.agrees) << c.what;
  }
}

TEST(CompareAwayFromEdges, SkipsTheEdgesAndComparesTheRest) {
  const Comparison result = CompareAwayFromEdges(paint(kRing, 8), paint(kRing, 1), kTolerance);
  EXPECT_EQ(result.pixels, 64U * 64U);
  EXPECT_GT(result.settled * 2, result.pixels);
  EXPECT_LT(result.settled, result.pixels);
  EXPECT_EQ(result.mismatched, 0U);
}

TEST(CompareAwayFromEdges, RefusesPicturesOfOtherSizesOrUnread) {
  Drawing larger = kDisc;
  larger.side = 65;
  DecodedPNG unread = paint(kDisc, 1);
  unread.ok = false;
  for (const auto& [reference, candidate] : {std::pair{paint(kDisc, 8), paint(larger, 1)},
                                             std::pair{paint(kDisc, 8), unread}, std::pair{unread, paint(kDisc, 1)}}) {
    const Comparison result = CompareAwayFromEdges(reference, candidate, kTolerance);
    EXPECT_FALSE(result.Agrees(kTolerance));
    EXPECT_NE(result.problem.find("sizes differ"), std::string::npos) << result.problem;
  }
}

// A checkerboard has no settled pixel, so nothing would be compared.
TEST(CompareAwayFromEdges, RefusesAReferenceOfNothingButEdges) {
  DecodedPNG board = paint(kDisc, 1);
  for (std::size_t i = 0; i < board.rgba.size() / 4; ++i) {
    const std::size_t x = i % board.width;
    const std::size_t y = i / board.width;
    board.rgba[i * 4 + 3] = (x + y) % 2 == 0 ? 255 : 0;
  }
  const Comparison result = CompareAwayFromEdges(board, board, kTolerance);
  EXPECT_EQ(result.settled, 0U);
  EXPECT_EQ(result.mismatched, 0U);
  EXPECT_FALSE(result.Agrees(kTolerance));
}

}  // namespace
}  // namespace visagen::testing
