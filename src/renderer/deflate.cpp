#include "renderer/deflate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>

#include "checksum/checksum.hpp"
#include "renderer/huffman.hpp"

namespace visagen::renderer {
namespace {

constexpr std::size_t kWindow = 32768;
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 258;
// Rows are parsed in segments of about this many bytes.
constexpr std::size_t kSegmentTarget = std::size_t{256} << 10U;
// A block is written out once it holds this many symbols.
constexpr std::size_t kMaxBlockSymbols = std::size_t{1} << 20U;
constexpr unsigned kHashBits = 14;
// Streams up to this long are searched harder (one byte back, literals at
// colour edges, the fixed code's costs): they are cheap, and in a file of a
// few hundred bytes one symbol more or less is a percent.
constexpr std::size_t kSmallStream = std::size_t{64} << 10U;
// Streams up to this long also take chain matches as long as the longest
// but nearer, which code in fewer bits: the search costs a third more.
constexpr std::size_t kTinyStream = std::size_t{8} << 10U;
// The second path's costs count each length and distance code as seen once
// more in this many symbols of the first.
constexpr std::uint32_t kFlatten = 16;
// Chain positions tried per match search.
constexpr unsigned kChainDepth = 32;
// Where a match at least this long starts, the shortest path tries no literal.
constexpr std::size_t kNoLiteralFrom = 10;
// zlib's rule: a three-byte match this far back costs more than its literals.
constexpr std::size_t kTooFar = 4096;
// Bit costs for the shortest path are in sixteenths of a bit.
constexpr std::uint32_t kBit = 16;

constexpr std::size_t kLitLenSymbols = 286;
constexpr std::size_t kDistSymbols = 30;
constexpr std::size_t kCodeLengthSymbols = 19;
constexpr unsigned kEndOfBlock = 256;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                     33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code length code's lengths are sent.
constexpr std::array<std::uint8_t, kCodeLengthSymbols> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// The length code (0 to 28, symbol 257 + code) of every match length.
constexpr std::array<std::uint8_t, kMaxMatch + 1> kLengthCode = [] {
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

unsigned distCode(std::size_t distance) {
  const auto x = static_cast<unsigned>(distance - 1);
  if (x < 4) {
    return x;
  }
  const unsigned n = static_cast<unsigned>(std::bit_width(x)) - 1;
  return 2 * n + ((x >> (n - 1)) & 1U);
}

// 16 log2(x), rounded down, in integers only (so the same everywhere): the
// fraction bit by bit, squaring the mantissa held in 32 bits.
std::uint32_t log2Sixteenths(std::uint64_t x) {
  if (x == 0) {
    return 0;
  }
  const auto n = static_cast<unsigned>(std::bit_width(x)) - 1;
  std::uint64_t y = n >= 31 ? x >> (n - 31) : x << (31 - n);  // [2^31, 2^32)
  std::uint32_t fraction = 0;
  for (int bit = 0; bit < 4; ++bit) {
    y = (y * y) >> 31U;
    fraction <<= 1U;
    if (y >= (std::uint64_t{1} << 32U)) {
      y >>= 1U;
      fraction |= 1U;
    }
  }
  return n * kBit + fraction;
}

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The index of the first differing byte of two words that differ.
unsigned firstDifference(std::uint64_t x) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<unsigned>(std::countr_zero(x)) / 8;
  } else {
    return static_cast<unsigned>(std::countl_zero(x)) / 8;
  }
}

// Whether 32 bytes at a and at b are the same, in two 16-byte vectors each
// where the compiler has them.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
bool sameBlock(const std::uint8_t* a, const std::uint8_t* b) {
  Bytes16 a0;
  Bytes16 a1;
  Bytes16 b0;
  Bytes16 b1;
  std::memcpy(&a0, a, 16);
  std::memcpy(&a1, a + 16, 16);
  std::memcpy(&b0, b, 16);
  std::memcpy(&b1, b + 16, 16);
  const Bytes16 x = (a0 ^ b0) | (a1 ^ b1);
  std::uint64_t lanes[2];
  std::memcpy(lanes, &x, 16);
  return (lanes[0] | lanes[1]) == 0;
}

// The bits of the word that hold its byte i in memory order.
std::uint64_t byteMask(unsigned i) {
  if constexpr (std::endian::native == std::endian::little) {
    return std::uint64_t{0xFF} << (8 * i);
  } else {
    return std::uint64_t{0xFF} << (56 - 8 * i);
  }
}

// How many bytes from a and b agree, up to limit.
std::size_t matchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t length = 0;
  while (length + 8 <= limit) {
    const std::uint64_t x = load64(a + length) ^ load64(b + length);
    if (x != 0) {
      return length + firstDifference(x);
    }
    length += 8;
  }
  while (length < limit && a[length] == b[length]) {
    ++length;
  }
  return length;
}

std::uint32_t hash4(const std::uint8_t* p) {
  const std::uint32_t v =
      std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8U) | (std::uint32_t{p[2]} << 16U) | (std::uint32_t{p[3]} << 24U);
  return (v * 2654435761U) >> (32 - kHashBits);
}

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

Frequencies count(std::span<const Symbol> symbols) {
  Frequencies f;
  for (const Symbol s : symbols) {
    f.add(s);
  }
  f.litLen[kEndOfBlock] = 1;
  return f;
}

// The code lengths of an alphabet with at least two codes, as zlib's inflate
// wants even when fewer symbols occur.
void lengthsOfAtLeastTwo(std::span<const std::uint32_t> freq, unsigned maxBits, std::span<std::uint8_t> lengths) {
  std::array<std::uint32_t, kMaxAlphabet> padded{};
  std::copy(freq.begin(), freq.end(), padded.begin());
  std::size_t used = 0;
  for (const std::uint32_t f : freq) {
    used += f != 0 ? 1 : 0;
  }
  for (std::size_t s = 0; used < 2 && s < freq.size(); ++s) {
    if (padded[s] == 0) {
      padded[s] = 1;
      ++used;
    }
  }
  LimitedCodeLengths(std::span(padded).first(freq.size()), maxBits, lengths);
}

// One step of the run-length coding of code lengths: a length (0 to 15) or
// a repeat code (16 to 18) with its extra bits.
struct LengthToken {
  std::uint8_t symbol;
  std::uint8_t extra;
};

// The Huffman codes of a dynamic block and the header that describes them.
struct DynamicCode {
  std::array<std::uint8_t, kLitLenSymbols> litLenLengths{};
  std::array<std::uint8_t, kDistSymbols> distLengths{};
  std::array<std::uint8_t, kCodeLengthSymbols> codeLengthLengths{};
  std::array<LengthToken, kLitLenSymbols + kDistSymbols> tokens{};
  std::size_t tokenCount = 0;
  std::size_t hlit = 0;
  std::size_t hdist = 0;
  std::size_t hclen = 0;
  std::uint64_t headerBits = 0;
};

constexpr std::array<std::uint8_t, kCodeLengthSymbols> kCodeLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                           0, 0, 0, 0, 0, 0, 2, 3, 7};

void tokenize(DynamicCode& code) {
  std::array<std::uint8_t, kLitLenSymbols + kDistSymbols> all{};
  std::copy_n(code.litLenLengths.begin(), code.hlit, all.begin());
  std::copy_n(code.distLengths.begin(), code.hdist, all.begin() + static_cast<std::ptrdiff_t>(code.hlit));
  const std::size_t total = code.hlit + code.hdist;
  std::size_t n = 0;
  const auto emit = [&](unsigned symbol, unsigned extra) {
    code.tokens[n++] = {static_cast<std::uint8_t>(symbol), static_cast<std::uint8_t>(extra)};
  };
  for (std::size_t i = 0; i < total;) {
    const std::uint8_t length = all[i];
    std::size_t run = 1;
    while (i + run < total && all[i + run] == length) {
      ++run;
    }
    i += run;
    if (length == 0) {
      while (run >= 11) {
        const std::size_t r = std::min<std::size_t>(run, 138);
        emit(18, static_cast<unsigned>(r - 11));
        run -= r;
      }
      if (run >= 3) {
        emit(17, static_cast<unsigned>(run - 3));
        run = 0;
      }
    } else {
      emit(length, 0);
      --run;
      while (run >= 3) {
        const std::size_t r = std::min<std::size_t>(run, 6);
        emit(16, static_cast<unsigned>(r - 3));
        run -= r;
      }
    }
    for (; run > 0; --run) {
      emit(length, 0);
    }
  }
  code.tokenCount = n;
}

DynamicCode makeDynamicCode(const Frequencies& f) {
  DynamicCode code;
  lengthsOfAtLeastTwo(f.litLen, 15, code.litLenLengths);
  lengthsOfAtLeastTwo(f.dist, 15, code.distLengths);
  code.hlit = kLitLenSymbols;
  while (code.hlit > 257 && code.litLenLengths[code.hlit - 1] == 0) {
    --code.hlit;
  }
  code.hdist = kDistSymbols;
  while (code.hdist > 1 && code.distLengths[code.hdist - 1] == 0) {
    --code.hdist;
  }
  tokenize(code);
  std::array<std::uint32_t, kCodeLengthSymbols> tokenFreq{};
  for (std::size_t i = 0; i < code.tokenCount; ++i) {
    ++tokenFreq[code.tokens[i].symbol];
  }
  lengthsOfAtLeastTwo(tokenFreq, 7, code.codeLengthLengths);
  code.hclen = kCodeLengthSymbols;
  while (code.hclen > 4 && code.codeLengthLengths[kCodeLengthOrder[code.hclen - 1]] == 0) {
    --code.hclen;
  }
  std::uint64_t bits = 5 + 5 + 4 + 3 * code.hclen;
  for (std::size_t s = 0; s < kCodeLengthSymbols; ++s) {
    bits += std::uint64_t{tokenFreq[s]} * (code.codeLengthLengths[s] + kCodeLengthExtra[s]);
  }
  code.headerBits = bits;
  return code;
}

std::uint64_t symbolBits(const Frequencies& f, std::span<const std::uint8_t> litLen,
                         std::span<const std::uint8_t> dist) {
  std::uint64_t bits = 0;
  for (std::size_t s = 0; s < kLitLenSymbols; ++s) {
    const unsigned extra = s >= 257 ? kLengthExtra[s - 257] : 0;
    bits += std::uint64_t{f.litLen[s]} * (litLen[s] + extra);
  }
  for (std::size_t s = 0; s < kDistSymbols; ++s) {
    bits += std::uint64_t{f.dist[s]} * (dist[s] + kDistExtra[s]);
  }
  return bits;
}

constexpr std::array<std::uint8_t, 288> kFixedLitLen = [] {
  std::array<std::uint8_t, 288> lengths{};
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  }
  return lengths;
}();
constexpr std::array<std::uint8_t, kDistSymbols> kFixedDist = [] {
  std::array<std::uint8_t, kDistSymbols> lengths{};
  lengths.fill(5);
  return lengths;
}();

// Block sizes in bits, header included.
std::uint64_t dynamicBits(const Frequencies& f, const DynamicCode& code) {
  return 3 + code.headerBits + symbolBits(f, code.litLenLengths, code.distLengths);
}
std::uint64_t fixedBits(const Frequencies& f) {
  return 3 + symbolBits(f, std::span(kFixedLitLen).first(kLitLenSymbols), kFixedDist);
}
std::uint64_t bestBits(const Frequencies& f) { return std::min(dynamicBits(f, makeDynamicCode(f)), fixedBits(f)); }
// Stored blocks of n bytes, with the byte alignment of the first counted at its worst.
std::uint64_t storedBits(std::size_t n) {
  const std::size_t blocks = std::max<std::size_t>(1, (n + 65534) / 65535);
  return 7 + std::uint64_t{blocks} * 35 + std::uint64_t{8} * n;
}

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void put(std::uint32_t bits, unsigned count) {
    acc_ |= std::uint64_t{bits} << used_;
    used_ += count;
    if (used_ >= 32) {
      const std::size_t at = out_.size();
      out_.resize(at + 4);
      for (std::size_t i = 0; i < 4; ++i) {
        out_[at + i] = static_cast<std::uint8_t>(acc_ >> (8 * i));
      }
      acc_ >>= 32U;
      used_ -= 32;
    }
  }
  // Pads with zero bits to a whole byte and writes out what is held.
  void align() {
    while (used_ > 0) {
      out_.push_back(static_cast<std::uint8_t>(acc_));
      acc_ >>= 8U;
      used_ = used_ > 8 ? used_ - 8 : 0;
    }
    acc_ = 0;
  }
  void bytes(const std::uint8_t* data, std::size_t n) { out_.insert(out_.end(), data, data + n); }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t acc_ = 0;
  unsigned used_ = 0;
};

// Symbol costs for the shortest path, in sixteenths of a bit.
struct Costs {
  std::array<std::uint32_t, 256> literal{};
  std::array<std::uint32_t, kMaxMatch + 1> length{};
  std::array<std::uint32_t, kDistSymbols> dist{};

  [[nodiscard]] std::uint32_t match(std::size_t len, std::size_t distance) const {
    return length[len] + dist[distCode(distance)];
  }
};

// Entropy of each symbol under the frequencies; a symbol not seen costs a
// bit more than one seen once.
Costs makeCosts(const Frequencies& f) {
  const auto entropy = [](std::span<const std::uint32_t> freq, std::span<std::uint32_t> cost) {
    std::uint64_t total = 0;
    for (const std::uint32_t v : freq) {
      total += v;
    }
    const std::uint32_t whole = log2Sixteenths(std::max<std::uint64_t>(total, 1));
    for (std::size_t s = 0; s < freq.size(); ++s) {
      cost[s] = freq[s] == 0 ? whole + kBit : std::max(kBit, whole - log2Sixteenths(freq[s]));
    }
  };
  std::array<std::uint32_t, kLitLenSymbols> litLen{};
  entropy(f.litLen, litLen);
  Costs costs;
  std::copy_n(litLen.begin(), 256, costs.literal.begin());
  for (std::size_t len = kMinMatch; len <= kMaxMatch; ++len) {
    const unsigned code = kLengthCode[len];
    costs.length[len] = litLen[257 + code] + kLengthExtra[code] * kBit;
  }
  std::array<std::uint32_t, kDistSymbols> dist{};
  entropy(f.dist, dist);
  for (std::size_t s = 0; s < kDistSymbols; ++s) {
    costs.dist[s] = dist[s] + kDistExtra[s] * kBit;
  }
  return costs;
}

// The costs of the fixed code.
constexpr Costs kFixedCosts = [] {
  Costs costs;
  for (std::size_t s = 0; s < 256; ++s) {
    costs.literal[s] = kFixedLitLen[s] * kBit;
  }
  for (std::size_t len = kMinMatch; len <= kMaxMatch; ++len) {
    const unsigned code = kLengthCode[len];
    costs.length[len] = (kFixedLitLen[257 + code] + kLengthExtra[code]) * kBit;
  }
  for (std::size_t s = 0; s < kDistSymbols; ++s) {
    costs.dist[s] = (kFixedDist[s] + kDistExtra[s]) * kBit;
  }
  return costs;
}();

// The frequencies with every length and distance code counted as seen once
// more in kFlatten symbols.
Frequencies flattened(const Frequencies& f) {
  Frequencies g = f;
  std::uint64_t symbols = 0;
  for (const std::uint32_t v : f.litLen) {
    symbols += v;
  }
  std::uint64_t matches = 0;
  for (const std::uint32_t v : f.dist) {
    matches += v;
  }
  for (std::size_t s = kEndOfBlock + 1; s < kLitLenSymbols; ++s) {
    g.litLen[s] += static_cast<std::uint32_t>(symbols / kFlatten);
  }
  for (std::uint32_t& v : g.dist) {
    v += static_cast<std::uint32_t>(matches / kFlatten);
  }
  return g;
}

struct Candidate {
  std::uint16_t length;
  std::uint16_t distance;
};

// A node of the shortest path, once its cost is final.
struct PathNode {
  std::uint32_t position;
  std::uint32_t edge;  // length (9 bits) and distance of the step into it
};

// At most this many segments wait to be cut into blocks (4 MiB of rows).
constexpr std::size_t kMaxPendingSegments = 16;

// Room for the candidates of one position: the fixed distances and every
// longer match met along the chain.
constexpr std::size_t kMaxCandidates = 32;

}  // namespace

struct RowDeflater::State {
  State(std::size_t rowBytes, std::size_t pixelBytes, std::size_t total, std::vector<std::uint8_t>& out);
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  [[nodiscard]] std::uint8_t* segmentEnd() const { return buffer.get() + history + filled; }
  void advance(std::size_t n);
  void finish();
  void takeScratch(std::size_t needed);

  // ---- one segment: buffer[history, history + filled)
  void processSegment(bool last);
  void findMismatches();
  void buildChain();
  void insert(std::size_t p);
  // Where each search is in each mismatch list; the last one looks ahead
  // in the pixel distance's list.
  static constexpr std::size_t kLookahead = 7;
  struct Cursor {
    std::array<std::size_t, kLookahead + 1> next{};
  };
  // chain: whether to search the hash chain too, beyond the fixed distances.
  std::size_t findCandidates(Cursor& cursor, std::size_t p, std::array<Candidate, kMaxCandidates>& out,
                             bool chain = true) {
    return nearerAsLong ? findCandidatesOf<true>(cursor, p, out, chain)
                        : findCandidatesOf<false>(cursor, p, out, chain);
  }
  template <bool kNearer>
  std::size_t findCandidatesOf(Cursor& cursor, std::size_t p, std::array<Candidate, kMaxCandidates>& out, bool chain);
  std::size_t mismatchAfter(Cursor& cursor, std::size_t k, std::size_t p);
  // The longest match so far, the nearest of that length.
  struct Best {
    std::size_t length = 0;
    std::size_t distance = 0;
  };
  template <bool kNearer>
  void searchChain(std::size_t probe, std::size_t p, Best& best, std::size_t limit,
                   std::array<Candidate, kMaxCandidates>& out, std::size_t& n) const;
  [[nodiscard]] bool isFixed(std::size_t d) const {
    for (std::size_t k = 0; k < distanceCount; ++k) {
      if (distances[k] == d) {
        return true;
      }
    }
    return false;
  }
  void lazyParse(std::vector<Symbol>& symbols);
  void shortestPath(const Costs& costs, std::vector<Symbol>& symbols);

  // ---- blocks
  void writeBlock(std::span<const Symbol> symbols, const Frequencies& f, bool final);
  void writeStored(const std::uint8_t* data, std::size_t n, bool final);
  // Writes the pending segments as the blocks of least size, each of whole
  // segments: all of them, or all but the last block, which stays pending.
  void writePending(bool all, bool final);

  const std::uint8_t* seg() const { return buffer.get() + history; }

  std::size_t rowBytes;
  std::size_t total;
  std::size_t segmentBytes;
  bool edgeLiterals;  // literal steps also where a byte differs from the one a pixel back
  bool secondPath;    // a second shortest path per segment
  bool nearerAsLong;  // chain matches as long as the longest so far, when nearer
  bool fixedPath;     // a path under the fixed code's costs, when that code is the smaller
  std::vector<std::uint8_t>& out;
  BitWriter bits;

  std::size_t capacity = 0;                   // of the two below
  std::unique_ptr<std::uint8_t[]> buffer;     // the window kept, then the segment
  std::unique_ptr<std::uint16_t[]> prevLink;  // per buffer position: back to the previous one of its hash, 0 for none
  std::size_t history = 0;                    // window bytes at the buffer's front
  std::size_t filled = 0;                     // segment bytes so far
  std::size_t carried = 0;                    // of those, bytes the segment before left uncoded at its end
  std::size_t chainEnd = 0;                   // segment positions before this one have been considered for the chain
  std::size_t consumed = 0;                   // stream bytes before the segment
  std::uint32_t adler = 1;
  std::vector<std::uint32_t> head;  // per hash: 1 + the stream position last inserted, 0 for none

  // The fixed distances, each with the segment positions where a byte
  // differs from the one that distance back, from the first position that
  // has that much history.
  std::array<std::size_t, 8> distances{};
  std::size_t distanceCount = 0;
  static constexpr std::size_t kPixel = 0;  // the index of the pixel distance
  std::size_t byteIndex = ~std::size_t{0};  // the index of one byte back, where it is not the pixel distance
  std::array<std::size_t, 8> firstValid{};
  std::array<std::vector<std::uint32_t>, 8> mismatches;

  // Scratch kept across segments.
  std::vector<Symbol> lazySymbols;
  std::vector<Symbol> pathSymbols;
  std::vector<Symbol> spareSymbols;
  std::vector<PathNode> nodes;

  // Symbols not yet written, of whole segments, with each segment's end and frequencies.
  std::vector<Symbol> pending;
  struct PendingSegment {
    std::size_t end;
    Frequencies freq;
  };
  std::vector<PendingSegment> pendingSegments;
};

namespace {

// The memory of the last encoding on this thread, kept for the next one:
// fresh blocks of a few hundred KiB come from the system as untouched pages
// on every call, whose faults cost a third of a small picture's time. Each
// piece is kept only up to a bound, so a thread keeps at most a few MiB.
constexpr std::size_t kMaxKeptBytes = std::size_t{512} << 10U;

struct KeptScratch {
  std::size_t capacity = 0;
  std::unique_ptr<std::uint8_t[]> buffer;
  std::unique_ptr<std::uint16_t[]> prevLink;
  std::vector<std::uint32_t> head;
  std::array<std::vector<std::uint32_t>, 8> mismatches;
  std::array<std::vector<Symbol>, 4> symbols;
  std::vector<PathNode> nodes;
};

thread_local KeptScratch
    kept;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): a bounded per-thread cache

template <class T>
void keep(std::vector<T>& from, std::vector<T>& to) {
  if (from.capacity() * sizeof(T) <= kMaxKeptBytes) {
    from.clear();
    to = std::move(from);
  }
}

}  // namespace

void RowDeflater::State::takeScratch(std::size_t needed) {
  if (kept.capacity >= needed) {
    capacity = kept.capacity;
    buffer = std::move(kept.buffer);
    prevLink = std::move(kept.prevLink);
    kept.capacity = 0;
  } else {
    capacity = needed;
    buffer.reset(new std::uint8_t[needed]);     // NOLINT(cppcoreguidelines-owning-memory)
    prevLink.reset(new std::uint16_t[needed]);  // NOLINT(cppcoreguidelines-owning-memory)
  }
  head = std::move(kept.head);
  head.assign(std::size_t{1} << kHashBits, 0);
  for (std::size_t k = 0; k < mismatches.size(); ++k) {
    mismatches[k] = std::move(kept.mismatches[k]);
  }
  lazySymbols = std::move(kept.symbols[0]);
  pathSymbols = std::move(kept.symbols[1]);
  spareSymbols = std::move(kept.symbols[2]);
  pending = std::move(kept.symbols[3]);
  pending.clear();
  nodes = std::move(kept.nodes);
}

RowDeflater::State::~State() {
  if (capacity <= kMaxKeptBytes && capacity > kept.capacity) {
    kept.capacity = capacity;
    kept.buffer = std::move(buffer);
    kept.prevLink = std::move(prevLink);
  }
  keep(head, kept.head);
  for (std::size_t k = 0; k < mismatches.size(); ++k) {
    keep(mismatches[k], kept.mismatches[k]);
  }
  keep(lazySymbols, kept.symbols[0]);
  keep(pathSymbols, kept.symbols[1]);
  keep(spareSymbols, kept.symbols[2]);
  keep(pending, kept.symbols[3]);
  keep(nodes, kept.nodes);
}

RowDeflater::State::State(std::size_t rowBytes_, std::size_t pixelBytes, std::size_t total_,
                          std::vector<std::uint8_t>& out_)
    : rowBytes(std::max<std::size_t>(rowBytes_, 1)), total(total_), out(out_), bits(out_) {
  assert(total <= kMaxDeflateBytes);
  const std::size_t rows = (total + rowBytes - 1) / rowBytes;
  const std::size_t segments = std::max<std::size_t>(1, (total + kSegmentTarget - 1) / kSegmentTarget);
  segmentBytes = std::max<std::size_t>(1, (rows + segments - 1) / segments) * rowBytes;
  // Small streams get the harder searches; a stream of one segment above
  // kSmallStream only the plain parse, for speed; longer streams a second
  // path, where the cost model of one segment alone locks in more easily.
  const bool small = total <= kSmallStream;
  edgeLiterals = small;
  secondPath = segments > 1;
  nearerAsLong = total <= kTinyStream;
  fixedPath = small;
  const std::size_t needed =
      std::max<std::size_t>(1, std::min(total, segmentBytes + (segments > 1 ? kWindow + kMaxMatch : 0)));
  takeScratch(needed);

  // One pixel back first, so that a tie goes to it: runs of a colour and
  // runs of zero bytes then share its code. One byte back only in small
  // streams, where it sometimes saves a symbol; elsewhere its list of
  // mismatches, at nearly every byte of a colour, costs more than it gains.
  const std::size_t pixel = pixelBytes == 0 || pixelBytes > kWindow ? 1 : pixelBytes;  // else runs of single bytes
  const std::size_t stride = rowBytes;
  const std::size_t wanted[] = {pixel, std::size_t{small ? 1U : 0U}, stride - std::min(stride, pixel), stride,
                                stride + pixel};
  for (const std::size_t d : wanted) {
    if (d == 0 || d > kWindow ||
        std::find(distances.begin(), distances.begin() + static_cast<std::ptrdiff_t>(distanceCount), d) !=
            distances.begin() + static_cast<std::ptrdiff_t>(distanceCount)) {
      continue;
    }
    if (d == 1) {
      byteIndex = distanceCount;
    }
    distances[distanceCount++] = d;
  }
  if (distances[kPixel] == 1) {
    byteIndex = ~std::size_t{0};
  }
  // zlib header: deflate with a 32 KiB window, "maximum compression".
  out.push_back(0x78);
  out.push_back(0xDA);
}

void RowDeflater::State::advance(std::size_t n) {
  filled += n;
  if (filled - carried == segmentBytes || consumed + filled == total) {
    processSegment(consumed + filled == total);
  }
}

void RowDeflater::State::finish() {
  if (total == 0) {
    // An empty stream: one final fixed block holding only its end.
    bits.put(1, 1);
    bits.put(1, 2);
    bits.put(0, 7);
  }
  bits.align();
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(adler >> static_cast<unsigned>(shift)));
  }
}

void RowDeflater::State::findMismatches() {
  const std::uint8_t* s = seg();
  for (std::size_t k = 0; k < distanceCount; ++k) {
    const std::size_t d = distances[k];
    std::vector<std::uint32_t>& list = mismatches[k];
    list.clear();
    const std::size_t first = d > history ? std::min(filled, d - history) : 0;
    firstValid[k] = first;
    std::size_t p = first;
    for (; p + 32 <= filled; p += 32) {
      if (!sameBlock(s + p, s + p - d)) {
        for (std::size_t w = p; w < p + 32; w += 8) {
          std::uint64_t diff = load64(s + w) ^ load64(s + w - d);
          while (diff != 0) {
            const unsigned i = firstDifference(diff);
            list.push_back(static_cast<std::uint32_t>(w + i));
            diff &= ~byteMask(i);
          }
        }
      }
    }
    for (; p < filled; ++p) {
      if (s[p] != s[p - d]) {
        list.push_back(static_cast<std::uint32_t>(p));
      }
    }
  }
}

void RowDeflater::State::insert(std::size_t p) {
  const std::uint32_t h = hash4(seg() + p);
  const auto at = static_cast<std::uint32_t>(consumed + p);
  const std::uint32_t last = head[h];
  prevLink[history + p] = last != 0 && at - (last - 1) <= kWindow ? static_cast<std::uint16_t>(at - (last - 1)) : 0;
  head[h] = at + 1;
}

// Every position whose four bytes do not repeat those one pixel back; inside
// a run of pixels only the last positions before its end.
void RowDeflater::State::buildChain() {
  if (filled < 4) {
    return;
  }
  const std::size_t lastStart = filled - 4;
  const std::size_t first = std::min(firstValid[kPixel], lastStart + 1);
  for (std::size_t p = chainEnd; p < first; ++p) {
    insert(p);
  }
  std::size_t next = std::max(first, chainEnd);
  for (const std::uint32_t m : mismatches[kPixel]) {
    const std::size_t from = std::max<std::size_t>(next, m >= 3 ? m - 3 : 0);
    const std::size_t to = std::min<std::size_t>(m, lastStart);
    for (std::size_t p = from; p <= to; ++p) {
      insert(p);
    }
    next = std::max<std::size_t>(next, to + 1);
    if (m >= lastStart) {
      break;
    }
  }
  chainEnd = lastStart + 1;
}

std::size_t RowDeflater::State::mismatchAfter(Cursor& cursor, std::size_t k, std::size_t p) {
  const std::vector<std::uint32_t>& list = mismatches[k == kLookahead ? kPixel : k];
  std::size_t i = cursor.next[k];
  while (i < list.size() && list[i] < p) {
    ++i;
  }
  cursor.next[k] = i;
  return i < list.size() ? list[i] : filled;
}

// The matches at segment position p: one per fixed distance, then each
// chain match longer than all before it. Positions must come in ascending
// order for one cursor.
template <bool kNearer>
std::size_t RowDeflater::State::findCandidatesOf(Cursor& cursor, std::size_t p,
                                                 std::array<Candidate, kMaxCandidates>& out, bool chain) {
  const std::size_t limit = std::min(kMaxMatch, filled - p);
  if (limit < kMinMatch) {
    return 0;
  }
  std::size_t n = 0;
  Best best;
  std::size_t pixelEnd = p;  // the first position from p that differs from one pixel back
  for (std::size_t k = 0; k < distanceCount; ++k) {
    if (p < firstValid[k]) {
      continue;
    }
    const std::size_t end = mismatchAfter(cursor, k, p);
    if (k == kPixel) {
      pixelEnd = end;
    }
    const std::size_t length = std::min(end - p, limit);
    if (length >= kMinMatch) {
      out[n++] = {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distances[k])};
      if (length > best.length || (kNearer && length == best.length && distances[k] < best.distance)) {
        best = {length, distances[k]};
      }
    }
  }
  if (best.length >= limit || !chain) {
    return n;
  }
  // The chain holds no position inside a run of pixels. So it is looked up
  // at p where p is not inside one, and also where the run that p is in, or
  // that starts at p, ends: at the last position whose four bytes reach the
  // next colour. Each match found there is measured from p, which finds the
  // matches whose source starts inside a run.
  if (pixelEnd <= p + 3 && p + 4 <= filled) {
    searchChain<kNearer>(p, p, best, limit, out, n);
  }
  const std::size_t runEnd = mismatchAfter(cursor, kLookahead, p + distances[kPixel]);
  if (best.length < limit && runEnd < filled && runEnd > p + 3) {
    searchChain<kNearer>(runEnd - 3, p, best, limit, out, n);
  }
  return n;
}

// Walks the chain of `probe`, adding each match from p longer than `best`,
// or as long and nearer, whose distance codes in fewer bits. A chain
// position c gives the distance probe - c.
template <bool kNearer>
void RowDeflater::State::searchChain(std::size_t probe, std::size_t p, Best& best, std::size_t limit,
                                     std::array<Candidate, kMaxCandidates>& out, std::size_t& n) const {
  const std::uint8_t* here = seg() + p;
  const std::size_t farthest = std::min(kWindow, history + p);
  const std::uint16_t* links = prevLink.get() + history + probe;
  std::size_t d = 0;
  for (unsigned depth = 0; depth < kChainDepth && best.length < limit; ++depth) {
    const std::uint16_t link = links[-static_cast<std::ptrdiff_t>(d)];
    d += link;
    if (link == 0 || d > farthest) {
      break;
    }
    const std::uint8_t* there = here - d;
    const std::size_t last = kNearer && d < best.distance && best.length > 0 ? best.length - 1 : best.length;
    if (there[last] != here[last] || there[0] != here[0] || isFixed(d)) {
      continue;
    }
    const std::size_t length = matchLength(here, there, limit);
    if ((length > best.length || (kNearer && length == best.length && d < best.distance)) && length >= kMinMatch &&
        (length > kMinMatch || d <= kTooFar)) {
      if (n == out.size()) {
        --n;
      }
      out[n++] = {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(d)};
      best = {length, d};
    }
  }
}

namespace {

Candidate longest(const std::array<Candidate, kMaxCandidates>& candidates, std::size_t n) {
  Candidate best{0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    if (candidates[i].length > best.length) {
      best = candidates[i];
    }
  }
  if (best.length == kMinMatch && best.distance > kTooFar) {
    return {0, 0};
  }
  return best;
}

}  // namespace

// zlib's lazy evaluation: a match is taken unless the next position has a longer one.
void RowDeflater::State::lazyParse(std::vector<Symbol>& symbols) {
  symbols.clear();
  Cursor cursor;
  std::array<Candidate, kMaxCandidates> found{};
  const std::uint8_t* s = seg();
  std::size_t p = 0;
  Candidate current = longest(found, findCandidates(cursor, 0, found));
  while (p < filled) {
    if (current.length < kMinMatch) {
      symbols.push_back({s[p], 0});
      ++p;
      if (p < filled) {
        current = longest(found, findCandidates(cursor, p, found));
      }
      continue;
    }
    if (current.length < kMaxMatch && p + 1 < filled) {
      const Candidate next = longest(found, findCandidates(cursor, p + 1, found));
      if (next.length > current.length) {
        symbols.push_back({s[p], 0});
        ++p;
        current = next;
        continue;
      }
    }
    symbols.push_back({current.length, current.distance});
    p += current.length;
    if (p < filled) {
      current = longest(found, findCandidates(cursor, p, found));
    }
  }
}

// The cheapest way through the segment under the costs, over a graph whose
// nodes are only the positions some step reaches: positions well inside a
// long match are stepped over. Steps reach at most kMaxMatch ahead, so the
// open nodes fit a ring.
void RowDeflater::State::shortestPath(const Costs& costs, std::vector<Symbol>& symbols) {
  constexpr std::size_t kRing = 512;
  static_assert(kRing > kMaxMatch && (kRing & (kRing - 1)) == 0);
  std::array<std::uint32_t, kRing> cost;  // NOLINT(cppcoreguidelines-pro-type-member-init): read only where reached
  std::array<std::uint32_t, kRing> edge;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  std::array<std::uint64_t, kRing / 64> reached{};
  // Marks a literal step taken only for a colour edge; above the edge's distance bits.
  constexpr std::uint32_t kEdgeLiteral = std::uint32_t{1} << 31U;
  const auto relax = [&](std::size_t target, std::uint32_t c, std::uint32_t e) {
    const std::size_t i = target & (kRing - 1);
    const std::uint64_t bit = std::uint64_t{1} << (i & 63U);
    if ((reached[i / 64] & bit) == 0) {
      reached[i / 64] |= bit;
      cost[i] = c;
      edge[i] = e;
    } else if (c < cost[i]) {
      cost[i] = c;
      edge[i] = e;
    }
  };
  // The first reached position after p.
  const auto nextOpen = [&](std::size_t p) {
    std::size_t j = (p + 1) & (kRing - 1);
    std::size_t step = 0;
    for (;;) {
      const std::uint64_t word = reached[j / 64] >> (j & 63U);
      if (word != 0) {
        return p + 1 + step + static_cast<std::size_t>(std::countr_zero(word));
      }
      const std::size_t skip = 64 - (j & 63U);
      step += skip;
      j = (j + skip) & (kRing - 1);
    }
  };
  nodes.clear();
  Cursor cursor;
  std::array<Candidate, kMaxCandidates> found{};
  const std::uint8_t* s = seg();
  std::size_t stretch = ~std::size_t{0};
  std::uint32_t stretchCost = 0;
  std::size_t stretchReach = 0;  // the farthest match end of that node
  std::size_t p = 0;
  relax(0, 0, 0);
  for (;;) {
    const std::size_t i = p & (kRing - 1);
    reached[i / 64] &= ~(std::uint64_t{1} << (i & 63U));
    const std::uint32_t here = cost[i];
    nodes.push_back({static_cast<std::uint32_t>(p), edge[i]});
    if (p == filled) {
      break;
    }
    // Between two mismatches of any fixed distance every position has the
    // same match ends: a node there that costs no less than an earlier one
    // leads nowhere cheaper.
    bool atEvent = false;
    std::size_t eventAt = 0;  // grows with every mismatch before p, in any list
    for (std::size_t k = 0; k < distanceCount; ++k) {
      if (k == byteIndex) {
        continue;
      }
      const std::size_t end = mismatchAfter(cursor, k, p);
      atEvent = atEvent || end == p;
      eventAt += cursor.next[k] + (p >= firstValid[k] ? 1 : 0);
    }
    if (!atEvent && eventAt == stretch && here >= stretchCost && p < stretchReach) {
      p = nextOpen(p);
      continue;
    }
    if (!atEvent) {
      stretch = eventAt;
      stretchCost = here;
      stretchReach = p;
    }
    // A node that only a literal at a colour edge reaches is there for the
    // fixed distances from it: the chain was searched a byte before.
    const std::size_t n = findCandidates(cursor, p, found, (edge[i] & kEdgeLiteral) == 0);
    std::size_t longestLength = 0;
    for (std::size_t c = 0; c < n; ++c) {
      const Candidate m = found[c];
      longestLength = std::max<std::size_t>(longestLength, m.length);
      if (stretch == eventAt && !atEvent) {
        stretchReach = std::max(stretchReach, p + m.length);
      }
      relax(p + m.length, here + costs.match(m.length, m.distance), m.length | (std::uint32_t{m.distance} << 9U));
    }
    // Where a byte differs from the one a pixel back (a colour edge), a
    // literal lets the next match start a byte later, where a cheaper
    // distance may reach as far.
    if (longestLength < kNoLiteralFrom) {
      relax(p + 1, here + costs.literal[s[p]], 1);
    } else if (edgeLiterals && p + history >= distances[kPixel] && s[p] != s[p - distances[kPixel]]) {
      relax(p + 1, here + costs.literal[s[p]], 1U | kEdgeLiteral);
    }
    p = nextOpen(p);
  }
  // Back from the end along the steps taken.
  symbols.clear();
  std::size_t k = nodes.size() - 1;
  for (std::size_t at = filled; at > 0;) {
    const std::uint32_t e = nodes[k].edge;
    const std::size_t length = e & 0x1FFU;
    const auto distance = static_cast<std::uint16_t>(e >> 9U);
    at -= length;
    symbols.push_back(distance == 0 ? Symbol{s[at], 0} : Symbol{static_cast<std::uint16_t>(length), distance});
    while (nodes[k].position != at) {
      --k;
    }
  }
  std::reverse(symbols.begin(), symbols.end());
}

void RowDeflater::State::processSegment(bool last) {
  adler = checksum::Adler32(adler, seg() + carried, filled - carried);
  findMismatches();
  buildChain();

  lazyParse(lazySymbols);
  Frequencies freq = count(lazySymbols);
  std::uint64_t alone = bestBits(freq);
  std::vector<Symbol>* chosen = &lazySymbols;
  // A shortest path under the costs of the lazy parse; then, in long
  // streams, another under costs where every length and distance code is
  // likelier: the first path settles on the codes the lazy parse used
  // often, which a different mix of row distances can beat.
  const auto tryPath = [&](const Costs& costs) {
    std::vector<Symbol>& path = chosen == &pathSymbols ? spareSymbols : pathSymbols;
    shortestPath(costs, path);
    const Frequencies pathFreq = count(path);
    const std::uint64_t bits = bestBits(pathFreq);
    if (bits <= alone) {
      chosen = &path;
      freq = pathFreq;
      alone = bits;
    }
  };
  tryPath(makeCosts(freq));
  if (secondPath) {
    tryPath(makeCosts(flattened(freq)));
  }
  if (fixedPath && fixedBits(freq) <= alone) {
    // Small streams often go out as a fixed block, whose costs are known exactly.
    tryPath(kFixedCosts);
  }

  // The segment's end cuts short every match that starts within its last
  // kMaxMatch - 1 bytes: those symbols go back into the next segment, to be
  // parsed again with the rows that follow.
  std::size_t coded = filled;
  if (!last) {
    std::size_t kept = chosen->size();
    while (kept > 0) {
      const Symbol s = (*chosen)[kept - 1];
      const std::size_t length = s.distance == 0 ? 1 : s.value;
      if (coded - length + kMaxMatch <= filled) {
        break;
      }
      coded -= length;
      --kept;
    }
    if (kept < chosen->size()) {
      chosen->resize(kept);
      freq = count(*chosen);
      alone = bestBits(freq);
    }
  }
  if (storedBits(coded) < alone) {
    writePending(true, false);
    writeStored(seg(), coded, last);
  } else {
    pending.insert(pending.end(), chosen->begin(), chosen->end());
    pendingSegments.push_back({pending.size(), freq});
    const bool full = pending.size() > kMaxBlockSymbols;
    if (last || full || pendingSegments.size() >= kMaxPendingSegments) {
      writePending(last || full, last);
    }
  }

  // Keep the last window of what was coded, and the bytes not yet coded, for the next segment.
  consumed += coded;
  const std::size_t keep = std::min(kWindow, history + coded);
  const std::size_t from = history + coded - keep;
  carried = filled - coded;
  std::memmove(buffer.get(), buffer.get() + from, keep + carried);
  std::memmove(prevLink.get(), prevLink.get() + from, (keep + carried) * sizeof(std::uint16_t));
  history = keep;
  filled = carried;
  chainEnd = chainEnd > coded ? chainEnd - coded : 0;
}

void RowDeflater::State::writePending(bool all, bool final) {
  const std::size_t n = pendingSegments.size();
  if (n == 0) {
    return;
  }
  // The blocks' first segments, in order.
  std::array<std::size_t, kMaxPendingSegments> starts{};
  std::size_t blocks = 1;
  if (n > 1) {
    // best[j]: the fewest bits for the first j segments as blocks; from[j]: where the last of those blocks starts.
    std::array<std::uint64_t, kMaxPendingSegments + 1> best{};
    std::array<std::size_t, kMaxPendingSegments + 1> from{};
    for (std::size_t j = 1; j <= n; ++j) {
      best[j] = ~std::uint64_t{0};
      Frequencies f;
      for (std::size_t i = j; i-- > 0;) {
        f.add(pendingSegments[i].freq);
        f.litLen[kEndOfBlock] = 1;
        const std::uint64_t bits = best[i] + bestBits(f);
        if (bits < best[j]) {
          best[j] = bits;
          from[j] = i;
        }
      }
    }
    blocks = 0;
    for (std::size_t j = n; j > 0; j = from[j]) {
      starts[blocks++] = from[j];
    }
    std::reverse(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(blocks));
  }
  const std::size_t written = all ? blocks : blocks - 1;
  for (std::size_t b = 0; b < written; ++b) {
    const std::size_t first = starts[b];
    const std::size_t end = b + 1 < blocks ? starts[b + 1] : n;
    Frequencies f;
    for (std::size_t i = first; i < end; ++i) {
      f.add(pendingSegments[i].freq);
    }
    f.litLen[kEndOfBlock] = 1;
    const std::size_t symbolsFrom = first == 0 ? 0 : pendingSegments[first - 1].end;
    writeBlock(std::span(pending).subspan(symbolsFrom, pendingSegments[end - 1].end - symbolsFrom), f,
               final && b + 1 == blocks);
  }
  if (written == blocks) {
    pending.clear();
    pendingSegments.clear();
    return;
  }
  // The last block stays pending, at the front, as one segment: later
  // segments may join it, but it is not cut again.
  const std::size_t first = starts[written];
  const std::size_t shift = first == 0 ? 0 : pendingSegments[first - 1].end;
  PendingSegment merged{pending.size() - shift, {}};
  for (std::size_t i = first; i < n; ++i) {
    merged.freq.add(pendingSegments[i].freq);
  }
  merged.freq.litLen[kEndOfBlock] = 1;
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(shift));
  pendingSegments.clear();
  pendingSegments.push_back(merged);
}

void RowDeflater::State::writeBlock(std::span<const Symbol> symbols, const Frequencies& f, bool final) {
  const DynamicCode code = makeDynamicCode(f);
  std::array<std::uint16_t, 288> litLenCodes{};
  std::array<std::uint16_t, kDistSymbols> distCodes{};
  std::span<const std::uint8_t> litLenLengths = code.litLenLengths;
  std::span<const std::uint8_t> distLengths = code.distLengths;
  bits.put(final ? 1 : 0, 1);
  if (fixedBits(f) <= dynamicBits(f, code)) {
    bits.put(1, 2);
    litLenLengths = kFixedLitLen;
    distLengths = kFixedDist;
  } else {
    bits.put(2, 2);
    bits.put(static_cast<std::uint32_t>(code.hlit - 257), 5);
    bits.put(static_cast<std::uint32_t>(code.hdist - 1), 5);
    bits.put(static_cast<std::uint32_t>(code.hclen - 4), 4);
    for (std::size_t i = 0; i < code.hclen; ++i) {
      bits.put(code.codeLengthLengths[kCodeLengthOrder[i]], 3);
    }
    std::array<std::uint16_t, kCodeLengthSymbols> lengthCodes{};
    CanonicalCodes(code.codeLengthLengths, lengthCodes);
    for (std::size_t i = 0; i < code.tokenCount; ++i) {
      const LengthToken t = code.tokens[i];
      bits.put(lengthCodes[t.symbol], code.codeLengthLengths[t.symbol]);
      if (kCodeLengthExtra[t.symbol] != 0) {
        bits.put(t.extra, kCodeLengthExtra[t.symbol]);
      }
    }
  }
  CanonicalCodes(litLenLengths, std::span(litLenCodes).first(litLenLengths.size()));
  CanonicalCodes(distLengths, distCodes);
  for (const Symbol s : symbols) {
    if (s.distance == 0) {
      bits.put(litLenCodes[s.value], litLenLengths[s.value]);
      continue;
    }
    const unsigned lc = kLengthCode[s.value];
    bits.put(litLenCodes[257 + lc], litLenLengths[257 + lc]);
    if (kLengthExtra[lc] != 0) {
      bits.put(s.value - kLengthBase[lc], kLengthExtra[lc]);
    }
    const unsigned dc = distCode(s.distance);
    bits.put(distCodes[dc], distLengths[dc]);
    if (kDistExtra[dc] != 0) {
      bits.put(s.distance - kDistBase[dc], kDistExtra[dc]);
    }
  }
  bits.put(litLenCodes[kEndOfBlock], litLenLengths[kEndOfBlock]);
}

void RowDeflater::State::writeStored(const std::uint8_t* data, std::size_t n, bool final) {
  do {
    const std::size_t length = std::min<std::size_t>(n, 65535);
    n -= length;
    bits.put(final && n == 0 ? 1 : 0, 1);
    bits.put(0, 2);
    bits.align();
    const std::array<std::uint8_t, 4> header = {
        static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8U), static_cast<std::uint8_t>(~length),
        static_cast<std::uint8_t>(~length >> 8U)};
    bits.bytes(header.data(), header.size());
    bits.bytes(data, length);
    data += length;
  } while (n > 0);
}

// ---- the public face --------------------------------------------------------

RowDeflater::RowDeflater(std::size_t rowBytes, std::size_t pixelBytes, std::size_t rowCount,
                         std::vector<std::uint8_t>& out)
    : state_(std::make_unique<State>(rowBytes, pixelBytes, rowBytes * rowCount, out)) {}

RowDeflater::~RowDeflater() = default;

std::uint8_t* RowDeflater::Row() { return state_->segmentEnd(); }

void RowDeflater::Push() { state_->advance(state_->rowBytes); }

void RowDeflater::Finish() { state_->finish(); }

void DeflateRows(std::span<const std::uint8_t> data, std::size_t rowBytes, std::size_t pixelBytes,
                 std::vector<std::uint8_t>& out) {
  RowDeflater::State state(rowBytes, pixelBytes, data.size(), out);
  while (!data.empty()) {
    const std::size_t n = std::min(data.size(), state.segmentBytes - (state.filled - state.carried));
    std::memcpy(state.segmentEnd(), data.data(), n);
    data = data.subspan(n);
    state.advance(n);
  }
  state.finish();
}

}  // namespace visagen::renderer
