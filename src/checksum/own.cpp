// SHA-1 (FIPS 180-4), CRC-32 (ISO 3309, as PNG and zlib use it) and
// Adler-32 (RFC 1950). SHA-1 and CRC-32 are plainly written: they serve builds
// without Nettle and zlib, where they run on small inputs (a value's bytes, a
// picture's chunks). Adler-32 runs over every byte the PNG encoder writes, in
// every build, so it is folded for speed.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "checksum/checksum.hpp"
#include "checksum/vector_clones.hpp"

namespace visagen::checksum {
namespace {

std::uint32_t loadBigEndian(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24U) | (std::uint32_t{p[1]} << 16U) | (std::uint32_t{p[2]} << 8U) | p[3];
}

void sha1Block(std::array<std::uint32_t, 5>& state, const std::uint8_t* block) {
  std::array<std::uint32_t, 80> w{};
  for (std::size_t i = 0; i < 16; ++i) {
    w[i] = loadBigEndian(block + 4 * i);
  }
  for (std::size_t i = 16; i < 80; ++i) {
    w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  }
  auto [a, b, c, d, e] = state;
  for (std::size_t i = 0; i < 80; ++i) {
    std::uint32_t f = 0;
    std::uint32_t k = 0;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999U;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1U;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCU;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6U;
    }
    const std::uint32_t next = std::rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

constexpr auto kCrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1U) : c >> 1U;
    }
    table[n] = c;
  }
  return table;
}();

}  // namespace

Sha1Digest OwnSha1(const std::uint8_t* data, std::size_t size) noexcept {
  std::array<std::uint32_t, 5> state = {0x67452301U, 0xEFCDAB89U, 0x98BADCFEU, 0x10325476U, 0xC3D2E1F0U};
  std::size_t whole = size - size % 64;
  for (std::size_t at = 0; at < whole; at += 64) {
    sha1Block(state, data + at);
  }
  // The last bytes, the 1 bit, zeros and the length in bits: one or two blocks.
  std::array<std::uint8_t, 128> tail{};
  const std::size_t rest = size - whole;
  if (rest > 0) {
    std::memcpy(tail.data(), data + whole, rest);
  }
  tail[rest] = 0x80;
  const std::size_t tailSize = rest < 56 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8U;
  for (std::size_t i = 0; i < 8; ++i) {
    tail[tailSize - 1 - i] = static_cast<std::uint8_t>(bits >> (8U * i));
  }
  for (std::size_t at = 0; at < tailSize; at += 64) {
    sha1Block(state, tail.data() + at);
  }
  Sha1Digest digest{};
  for (std::size_t i = 0; i < 5; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      digest[4 * i + j] = static_cast<std::uint8_t>(state[i] >> (24U - 8U * j));
    }
  }
  return digest;
}

std::uint32_t OwnCrc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) noexcept {
  std::uint32_t c = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    c = kCrcTable[(c ^ data[i]) & 0xFFU] ^ (c >> 8U);
  }
  return ~c;
}

namespace {

// Folded: over a chunk of m rounds of kLanes bytes, lane i sums its bytes
// (sums[i]) and, for each round, the sum of its bytes in the rounds before
// (earlier[i]). A byte x_j at chunk offset j adds (length - j) x_j to the
// second sum: kLanes for each round after its own, plus kLanes - i in it.
// The lanes are independent, which the compiler turns into vector adds.
// It is apart from OwnAdler32 so that the clones and their resolver stay
// inside the library: an exported function's resolver is exported with it.
VISAGEN_VECTOR_CLONES std::uint32_t foldedAdler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size) {
  constexpr std::uint32_t kBase = 65521;
  constexpr std::size_t kLanes = 32;
  // The most bytes whose sums fit 32-bit lanes before they are reduced
  // (zlib's bound, 5552, in whole rounds of lanes).
  constexpr std::size_t kChunk = 5552 / kLanes * kLanes;
  std::uint64_t a = adler & 0xFFFFU;
  std::uint64_t b = adler >> 16U;
  while (size >= kLanes) {
    const std::size_t chunk = std::min(size, kChunk) / kLanes * kLanes;
    size -= chunk;
    std::array<std::uint32_t, kLanes> sums{};
    std::array<std::uint32_t, kLanes> earlier{};
    for (const std::uint8_t* end = data + chunk; data < end; data += kLanes) {
      for (std::size_t i = 0; i < kLanes; ++i) {
        earlier[i] += sums[i];
        sums[i] += data[i];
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
  for (std::size_t i = 0; i < size; ++i) {
    a += data[i];
    b += a;
  }
  return static_cast<std::uint32_t>(((b % kBase) << 16U) | (a % kBase));
}

}  // namespace

std::uint32_t OwnAdler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size) noexcept {
  return foldedAdler32(adler, data, size);
}

}  // namespace visagen::checksum
