#include "renderer/adler32.hpp"

#include <algorithm>
#include <array>

namespace visagen::renderer {
namespace {

constexpr std::uint32_t kBase = 65521;
// Bytes summed side by side: the loop below is one of independent lanes,
// which the compiler turns into vector adds.
constexpr std::size_t kLanes = 32;
// The most bytes whose sums fit 32-bit lanes before they are reduced (zlib's
// bound, 5552, in whole rounds of lanes).
constexpr std::size_t kChunk = 5552 / kLanes * kLanes;

}  // namespace

// Folded: over a chunk of m rounds of kLanes bytes, lane i sums its bytes
// (sums[i]) and, for each round, the sum of its bytes in the rounds before
// (earlier[i]). A byte x_j at chunk offset j adds (length - j) x_j to the
// second sum: kLanes for each round after its own, plus kLanes - i in it.
std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* p, std::size_t n) {
  std::uint64_t a = adler & 0xFFFFU;
  std::uint64_t b = adler >> 16U;
  while (n >= kLanes) {
    const std::size_t chunk = std::min(n, kChunk) / kLanes * kLanes;
    n -= chunk;
    std::array<std::uint32_t, kLanes> sums{};
    std::array<std::uint32_t, kLanes> earlier{};
    for (const std::uint8_t* end = p + chunk; p < end; p += kLanes) {
      for (std::size_t i = 0; i < kLanes; ++i) {
        earlier[i] += sums[i];
        sums[i] += p[i];
      }
    }
    std::uint64_t sum = 0;
    std::uint64_t weighted = 0;
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < kLanes; ++i) {
      sum += sums[i];
      weighted += (kLanes - i) * std::uint64_t{sums[i]};
      before += earlier[i];
    }
    b = (b + chunk * a + kLanes * before + weighted) % kBase;
    a = (a + sum) % kBase;
  }
  for (std::size_t i = 0; i < n; ++i) {
    a += p[i];
    b += a;
  }
  return static_cast<std::uint32_t>(((b % kBase) << 16U) | (a % kBase));
}

}  // namespace visagen::renderer
