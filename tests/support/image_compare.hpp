// Holds an aliased picture against an anti-aliased rendering of the same
// drawing: wherever the rendering is settled, that is more than a few pixels
// from any change of colour, both must show the same colour.
#pragma once

#include <cstddef>
#include <string>

#include "support/png_decode.hpp"

namespace visagen::testing {

struct CompareTolerance {
  // How far from an edge, in pixels, the pictures may disagree: a reference
  // pixel is compared only when every pixel within this distance (in both
  // directions, a square of 2 * edgeBand + 1) has its colour.
  int edgeBand = 2;
  // The largest difference of one channel that still counts as the same
  // colour. Pixels whose alphas are both at most this count as transparent,
  // whatever their colour bytes.
  int channel = 0;
  // The least share of the picture, in percent, that must be settled and so
  // compared: a rendering of nothing but edges proves nothing.
  int settledPercent = 50;
};

struct Comparison {
  std::size_t pixels = 0;      // of the reference
  std::size_t settled = 0;     // reference pixels compared
  std::size_t mismatched = 0;  // compared pixels of another colour in the candidate
  std::string problem;         // the first mismatch or the size mismatch, for messages

  // Whether the candidate shows the reference's colours in the same places.
  [[nodiscard]] bool Agrees(const CompareTolerance& tolerance) const;
};

// `reference` is the anti-aliased rendering, `candidate` the aliased
// picture; both must be decoded and of one size.
Comparison CompareAwayFromEdges(const DecodedPNG& reference, const DecodedPNG& candidate,
                                const CompareTolerance& tolerance);

}  // namespace visagen::testing

namespace visagen::testing {

// Two anti-aliased renderings of one drawing, each composited over white as
// a page would show it: how far apart they are in any one channel.
struct OverWhite {
  bool ok = false;  // both decoded, of one size
  int largest = 0;  // the largest difference of one channel, in levels
  double mean = 0;  // the mean difference over every channel of every pixel
  std::size_t channels = 0;
  std::uint64_t total = 0;  // the sum of the differences, for means over many pictures
};

OverWhite CompareOverWhite(const DecodedPNG& reference, const DecodedPNG& candidate);

}  // namespace visagen::testing
