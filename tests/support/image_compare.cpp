/*
 * Compares two decoded pictures of one size in two ways. CompareAwayFromEdges walks the reference,
 * skips pixels that have another colour near them, and compares the rest with the candidate at the
 * same place; Agrees then judges the counts it gathered. CompareOverWhite skips nothing: it
 * composites both pictures over white and adds up the channel differences. Both check sizes and
 * decoding first, because the pixel access below does no bounds check.
 */
#include "support/image_compare.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace visagen::testing {
namespace {

struct Pixel {
  int r = 0;
  int g = 0;
  int b = 0;
  int a = 0;
};

Pixel at(const DecodedPNG& image, std::int64_t x, std::int64_t y) {
  // Rows lie one after another, four bytes to a pixel: at width 64, pixel (3, 2) starts at byte (2
  // * 64 + 3) * 4 = 524.
  const std::size_t i = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
  return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

bool sameColour(const Pixel& p, const Pixel& q, int channel) {
  if (p.a <= channel && q.a <= channel) {
    return true;  // both transparent: their colour bytes mean nothing
  }
  return std::abs(p.r - q.r) <= channel && std::abs(p.g - q.g) <= channel && std::abs(p.b - q.b) <= channel &&
         std::abs(p.a - q.a) <= channel;
}

std::string text(const Pixel& p) {
  return std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + "," + std::to_string(p.a);
}

// Whether every pixel within the edge band of (x, y) has its colour; the
// band is cut off at the picture's border.
bool settled(const DecodedPNG& image, std::int64_t x, std::int64_t y, const CompareTolerance& tolerance) {
  const Pixel centre = at(image, x, y);
  const std::int64_t band = tolerance.edgeBand;
  const std::int64_t lastX = static_cast<std::int64_t>(image.width) - 1;
  const std::int64_t lastY = static_cast<std::int64_t>(image.height) - 1;
  // Signed coordinates let y - band go below zero before it is clamped; an unsigned one would
  // wrap. With a band of 2, x = 1 and width 64, the columns looked at are 0 to 3.
  for (std::int64_t ny = std::max<std::int64_t>(0, y - band); ny <= std::min(lastY, y + band); ++ny) {
    for (std::int64_t nx = std::max<std::int64_t>(0, x - band); nx <= std::min(lastX, x + band); ++nx) {
      if (!sameColour(at(image, nx, ny), centre, tolerance.channel)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// Needs some pixels, so an empty picture does not agree. Multiplying instead of dividing keeps the
// share exact: 64x64 has 4096 pixels, and 50 percent needs at least 2048 settled.
bool Comparison::Agrees(const CompareTolerance& tolerance) const {
  return problem.empty() && mismatched == 0 && pixels > 0 &&
         settled * 100 >= pixels * static_cast<std::size_t>(tolerance.settledPercent);
}

Comparison CompareAwayFromEdges(const DecodedPNG& reference, const DecodedPNG& candidate,
                                const CompareTolerance& tolerance) {
  Comparison result;
  if (!reference.ok || !candidate.ok || reference.width != candidate.width || reference.height != candidate.height) {
    result.problem = "sizes differ: reference " + std::to_string(reference.width) + "x" +
                     std::to_string(reference.height) + (reference.ok ? "" : " (undecoded)") + ", candidate " +
                     std::to_string(candidate.width) + "x" + std::to_string(candidate.height) +
                     (candidate.ok ? "" : " (undecoded)");
    return result;
  }
  result.pixels = static_cast<std::size_t>(reference.width) * reference.height;
  for (std::int64_t y = 0; y < reference.height; ++y) {
    for (std::int64_t x = 0; x < reference.width; ++x) {
      if (!settled(reference, x, y, tolerance)) {
        continue;
      }
      ++result.settled;
      const Pixel expected = at(reference, x, y);
      const Pixel actual = at(candidate, x, y);
      if (sameColour(expected, actual, tolerance.channel)) {
        continue;
      }
      // Tested before the count goes up, so the message keeps the first mismatch in row order and
      // later ones are only counted.
      if (result.mismatched == 0) {
        result.problem = "at " + std::to_string(x) + "," + std::to_string(y) + " the reference has " + text(expected) +
                         " and the candidate " + text(actual);
      }
      ++result.mismatched;
    }
  }
  return result;
}

}  // namespace visagen::testing

namespace visagen::testing {
namespace {

// A channel over white, rounded to the nearest level.
int overWhite(int channel, int alpha) { return (2 * (channel * alpha + 255 * (255 - alpha)) + 255) / 510; }

}  // namespace

OverWhite CompareOverWhite(const DecodedPNG& reference, const DecodedPNG& candidate) {
  OverWhite result;
  if (!reference.ok || !candidate.ok || reference.width != candidate.width || reference.height != candidate.height) {
    return result;
  }
  result.ok = true;
  // Alpha is not compared by itself but counts through the compositing: black at alpha 128 becomes
  // 127 over white, which is 128 levels from a white pixel.
  for (std::size_t i = 0; i + 3 < reference.rgba.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) {
      const int expected = overWhite(reference.rgba[i + c], reference.rgba[i + 3]);
      const int actual = overWhite(candidate.rgba[i + c], candidate.rgba[i + 3]);
      const int difference = std::abs(expected - actual);
      result.largest = std::max(result.largest, difference);
      result.total += static_cast<std::uint64_t>(difference);
      ++result.channels;
    }
  }
  // An empty picture has no channels, and its mean is 0 instead of a division by zero.
  result.mean = result.channels == 0 ? 0 : static_cast<double>(result.total) / static_cast<double>(result.channels);
  return result;
}

}  // namespace visagen::testing
