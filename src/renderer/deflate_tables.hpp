// The alphabets and tables of deflate (RFC 1951) that every phase of the row
// deflater shares: match lengths and distances and their codes, the fixed
// code, and the symbols a parse produces with their frequencies.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace visagen::renderer::deflate {

inline constexpr std::size_t kWindow = 32768;
inline constexpr std::size_t kMinMatch = 3;
inline constexpr std::size_t kMaxMatch = 258;
// zlib's rule: a three-byte match this far back costs more than its literals.
inline constexpr std::size_t kTooFar = 4096;
// Bit costs for the shortest path are in sixteenths of a bit.
inline constexpr std::uint32_t kBit = 16;

inline constexpr std::size_t kLitLenSymbols = 286;
inline constexpr std::size_t kDistSymbols = 30;
inline constexpr std::size_t kCodeLengthSymbols = 19;
inline constexpr unsigned kEndOfBlock = 256;

inline constexpr std::array<std::uint16_t, 29> kLengthBase = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::array<std::uint16_t, 30> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code length code's lengths are sent.
inline constexpr std::array<std::uint8_t, kCodeLengthSymbols> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                                  11, 4,  12, 3, 13, 2, 14, 1, 15};
// The extra bits of each code length symbol: 16 to 18 are repeats.
inline constexpr std::array<std::uint8_t, kCodeLengthSymbols> kCodeLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                                  0, 0, 0, 0, 0, 0, 2, 3, 7};

// The length code (0 to 28, symbol 257 + code) of every match length.
inline constexpr std::array<std::uint8_t, kMaxMatch + 1> kLengthCode = [] {
  std::array<std::uint8_t, kMaxMatch + 1> table{};
  std::size_t code = 0;
  for (std::size_t length = kMinMatch; length <= kMaxMatch; ++length) {
    while (code + 1 < kLengthBase.size() && kLengthBase[code + 1] <= length) {
      ++code;
    }
    table[length] = static_cast<std::uint8_t>(code);
  }
  return table;
}();

// The distance code (0 to 29) of a distance from 1 to kWindow.
inline unsigned distCode(std::size_t distance) {
  const auto x = static_cast<unsigned>(distance - 1);
  if (x < 4) {
    return x;
  }
  const unsigned n = static_cast<unsigned>(std::bit_width(x)) - 1;
  return 2 * n + ((x >> (n - 1)) & 1U);
}

// The code lengths of the fixed code.
inline constexpr std::array<std::uint8_t, 288> kFixedLitLen = [] {
  std::array<std::uint8_t, 288> lengths{};
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  }
  return lengths;
}();
inline constexpr std::array<std::uint8_t, kDistSymbols> kFixedDist = [] {
  std::array<std::uint8_t, kDistSymbols> lengths{};
  lengths.fill(5);
  return lengths;
}();

// A literal (distance 0, `value` the byte) or a match (`value` its length).
struct Symbol {
  std::uint16_t value;
  std::uint16_t distance;
};

struct Frequencies {
  std::array<std::uint32_t, kLitLenSymbols> litLen{};
  std::array<std::uint32_t, kDistSymbols> dist{};

  void add(Symbol s) {
    if (s.distance == 0) {
      ++litLen[s.value];
    } else {
      ++litLen[257 + kLengthCode[s.value]];
      ++dist[distCode(s.distance)];
    }
  }
  void add(const Frequencies& other) {
    for (std::size_t i = 0; i < litLen.size(); ++i) {
      litLen[i] += other.litLen[i];
    }
    for (std::size_t i = 0; i < dist.size(); ++i) {
      dist[i] += other.dist[i];
    }
  }
};

// The frequencies of a block of these symbols, its end included.
inline Frequencies count(std::span<const Symbol> symbols) {
  Frequencies f;
  for (const Symbol s : symbols) {
    f.add(s);
  }
  f.litLen[kEndOfBlock] = 1;
  return f;
}

}  // namespace visagen::renderer::deflate
