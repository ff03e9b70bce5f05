// PNG files from RGBA rows: the signature, IHDR, one IDAT holding the zlib
// stream of the filtered rows (our own deflate, made for these pictures) and
// IEND.
//
// Rows are left unfiltered unless "up" (the difference to the row above) is
// far smaller by the usual measure, so that repeated rows turn into zero rows
// without breaking the long matches that raw rows give. Small pictures are
// written with no filter at all, which is never larger there.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "checksum/checksum.hpp"
#include "checksum/vector_clones.hpp"
#include "renderer/deflate.hpp"
#include "renderer/png.hpp"

namespace visagen::renderer {
namespace {

enum class RowKind {
  rgba,         // rows as stored
  rgb,          // every pixel opaque: alpha dropped
  rgbaCleared,  // fully transparent pixels written as four zero bytes
};

enum class Filters {
  upOrNone,  // "up" where far cheaper, else none
  none,      // every row unfiltered
};

constexpr std::uint8_t kFilterNone = 0;
constexpr std::uint8_t kFilterUp = 2;
// A row is filtered "up" only when that costs less than an eighth of leaving it.
constexpr std::uint64_t kUpAdvantage = 8;
// Pictures up to this side are written with every row unfiltered; with
// anti-aliased edges up to the second. Above them "up" rows pay: at 128 to
// 256 px "up" rows made anti-aliased files 5 to 13 % larger than unfiltered
// ones, at 512 px 4 % smaller.
constexpr std::uint32_t kUnfilteredUpTo = 96;
constexpr std::uint32_t kBlendedUnfilteredUpTo = 256;
// The longest chunk PNG allows.
constexpr std::size_t kMaxChunk = 0x7FFFFFFF;

static_assert(std::size_t{kMaxRasterSize} * (1 + 4 * std::size_t{kMaxRasterSize}) <= kMaxDeflateBytes);

struct Job {
  const std::uint8_t* rgba;
  std::uint32_t width;
  std::uint32_t height;
  RowKind kind;
};

std::size_t rowBytes(const Job& job) { return std::size_t{job.kind == RowKind::rgb ? 3U : 4U} * job.width; }

using Bytes32 = std::uint8_t __attribute__((vector_size(32)));
using Lanes16 = std::uint16_t __attribute__((vector_size(32)));
// Each 16-bit lane of a sum gains at most twice 128 per block of 32 bytes.
constexpr std::size_t kBlocksPerSum = 255;

// The usual measure of a filtered row: its bytes read as signed, absolute
// values summed; for both filters at once, 32 bytes at a time, in 16-bit
// lanes emptied into 64-bit sums before they can overflow.
VISAGEN_VECTOR_CLONES bool chooseUp(const std::uint8_t* row, const std::uint8_t* above, std::size_t n) {
  if (std::memcmp(row, above, n) == 0) {
    // Up gives zeros, cheaper than anything but zeros: every byte is 0
    // when the first is and each equals the next, which memcmp sees fastest.
    return row[0] != 0 || std::memcmp(row, row + 1, n - 1) != 0;
  }
  // The smaller of v and 256 - v (128 stays 128): v itself below 128, else
  // its two's complement, (v ^ 255) + 1.
  const auto magnitude = [](std::uint8_t v) { return std::min(v, static_cast<std::uint8_t>(-v)); };
  // The same for 32 bytes, each lane of `sum` gaining its two bytes'.
  const auto add = [](Lanes16& sum, const Bytes32& v) {
    const Bytes32 negative = -(v >> 7U);
    const Bytes32 m = (v ^ negative) - negative;
    Lanes16 lanes;
    std::memcpy(&lanes, &m, sizeof lanes);
    sum += (lanes & 0xFFU) + (lanes >> 8U);
  };
  const auto total = [](const Lanes16& lanes) {
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < 16; ++k) {
      sum += lanes[k];
    }
    return sum;
  };
  std::uint64_t none = 0;
  std::uint64_t up = 0;
  std::size_t i = 0;
  while (i + sizeof(Bytes32) <= n) {
    Lanes16 laneNone{};
    Lanes16 laneUp{};
    for (std::size_t block = 0; block < kBlocksPerSum && i + sizeof(Bytes32) <= n; ++block, i += sizeof(Bytes32)) {
      Bytes32 r;
      Bytes32 a;
      std::memcpy(&r, row + i, sizeof r);
      std::memcpy(&a, above + i, sizeof a);
      add(laneNone, r);
      add(laneUp, r - a);
    }
    none += total(laneNone);
    up += total(laneUp);
  }
  for (; i < n; ++i) {
    none += magnitude(row[i]);
    up += magnitude(static_cast<std::uint8_t>(row[i] - above[i]));
  }
  return up * kUpAdvantage < none;
}

VISAGEN_VECTOR_CLONES void filterUp(const std::uint8_t* row, const std::uint8_t* above, std::size_t n,
                                    std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
  }
}

// One row at a time, eight whole pixels as words at once, stopping as soon
// as the answer is known. Built for 32-byte vectors too where the processor
// has them.
using Pixels8 = std::uint32_t __attribute__((vector_size(32)));
// A pixel's alpha byte, as a mask of the word that holds its bytes in memory order.
std::uint32_t alphaMask() {
  static constexpr std::array<std::uint8_t, 4> kAlphaBytes = {0, 0, 0, 255};
  std::uint32_t alpha = 0;
  std::memcpy(&alpha, kAlphaBytes.data(), sizeof alpha);
  return alpha;
}
VISAGEN_VECTOR_CLONES RowKind scan(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t alpha = alphaMask();
  const Pixels8 alphas = Pixels8{} + alpha;
  bool opaque = true;
  bool needsClearing = false;
  for (std::uint32_t y = 0; y < height && (opaque || !needsClearing); ++y) {
    const std::uint8_t* row = rgba + std::size_t{4} * width * y;
    Pixels8 all = alphas;
    Pixels8 colourUnderClear{};
    std::uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
      Pixels8 v;
      std::memcpy(&v, row + 4 * std::size_t{x}, sizeof v);
      all &= v;
      colourUnderClear |= v & ((v & alphas) == 0);  // a lane of the comparison is all ones or zero
    }
    std::uint32_t allOf = alpha;
    std::uint32_t underOf = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      allOf &= all[i];
      underOf |= colourUnderClear[i];
    }
    for (; x < width; ++x) {
      std::uint32_t v = 0;
      std::memcpy(&v, row + 4 * std::size_t{x}, sizeof v);
      allOf &= v;
      underOf |= (v & alpha) == 0 ? v : 0;
    }
    opaque = opaque && (allOf & alpha) == alpha;
    needsClearing = needsClearing || underOf != 0;
  }
  if (opaque) {
    return RowKind::rgb;
  }
  return needsClearing ? RowKind::rgbaCleared : RowKind::rgba;
}

// Whether some alpha is not 255, eight pixels at a time, stopping at the
// first: of a picture without a background, the first pixel already.
VISAGEN_VECTOR_CLONES bool someNotOpaque(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t alpha = alphaMask();
  const Pixels8 alphas = Pixels8{} + alpha;
  const std::size_t count = std::size_t{width} * height;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    Pixels8 v;
    std::memcpy(&v, rgba + 4 * i, sizeof v);
    v &= alphas;
    std::uint32_t all = alpha;
    for (std::size_t k = 0; k < 8; ++k) {
      all &= v[k];
    }
    if (all != alpha) {
      return true;
    }
  }
  for (; i < count; ++i) {
    if (rgba[4 * i + 3] != 255) {
      return true;
    }
  }
  return false;
}

RowKind classify(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, AlphaFacts facts) {
  if (facts.opaque) {
    return RowKind::rgb;
  }
  if (facts.clearIsZero) {
    return someNotOpaque(rgba, width, height) ? RowKind::rgba : RowKind::rgb;
  }
  return scan(rgba, width, height);
}

// Row y as it goes into the file, converted into `scratch` where needed.
const std::uint8_t* prepareRow(const Job& job, std::uint32_t y, std::uint8_t* scratch) {
  const std::uint8_t* row = job.rgba + std::size_t{4} * job.width * y;
  switch (job.kind) {
    case RowKind::rgba:
      return row;
    case RowKind::rgb: {
      std::uint32_t x = 0;
      if constexpr (std::endian::native == std::endian::little) {
        // Four pixels' words, bytes R, G, B, A from the lowest, into three
        // words of their R, G, B bytes: a third of the work of a copy of
        // three bytes per pixel.
        for (; x + 4 <= job.width; x += 4) {
          std::array<std::uint32_t, 4> p{};
          std::memcpy(p.data(), row + 4 * std::size_t{x}, sizeof p);
          const std::array<std::uint32_t, 3> words = {(p[0] & 0xFFFFFFU) | (p[1] << 24U),
                                                      ((p[1] >> 8U) & 0xFFFFU) | (p[2] << 16U),
                                                      ((p[2] >> 16U) & 0xFFU) | (p[3] << 8U)};
          std::memcpy(scratch + 3 * std::size_t{x}, words.data(), sizeof words);
        }
      }
      for (; x < job.width; ++x) {
        std::memcpy(scratch + 3 * std::size_t{x}, row + 4 * std::size_t{x}, 3);
      }
      return scratch;
    }
    case RowKind::rgbaCleared:
      for (std::uint32_t x = 0; x < job.width; ++x) {
        const std::uint8_t* p = row + 4 * std::size_t{x};
        std::uint8_t* q = scratch + 4 * std::size_t{x};
        if (p[3] == 0) {
          std::memset(q, 0, 4);
        } else {
          std::memcpy(q, p, 4);
        }
      }
      return scratch;
  }
  return row;
}

void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(v >> static_cast<unsigned>(shift)));
  }
}

void patchBigEndian(std::uint8_t* at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) {
    at[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  }
}

// Opens a chunk: its length, patched by closeChunk, and its type.
std::size_t openChunk(std::vector<std::uint8_t>& out, const char (&type)[5]) {
  const std::size_t start = out.size();
  putBigEndian(out, 0);
  out.insert(out.end(), type, type + 4);
  return start;
}

// Patches the chunk's length and appends the CRC of its type and data.
bool closeChunk(std::vector<std::uint8_t>& out, std::size_t start) {
  const std::size_t length = out.size() - start - 8;
  if (length > kMaxChunk) {
    return false;
  }
  patchBigEndian(out.data() + start, static_cast<std::uint32_t>(length));
  putBigEndian(out, checksum::Crc32(0, out.data() + start + 4, length + 4));
  return true;
}

void writeRows(const Job& job, Filters filters, std::vector<std::uint8_t>& out) {
  const std::size_t n = rowBytes(job);
  RowDeflater deflater(n + 1, job.kind == RowKind::rgb ? 3 : 4, job.height, out);
  std::vector<std::uint8_t> scratch(job.kind == RowKind::rgba ? 0 : 2 * n);
  const std::uint8_t* above = nullptr;
  for (std::uint32_t y = 0; y < job.height; ++y) {
    const std::uint8_t* row = prepareRow(job, y, scratch.data() + (y % 2) * n * (scratch.empty() ? 0 : 1));
    std::uint8_t* slot = deflater.Row();
    if (filters == Filters::upOrNone && above != nullptr && chooseUp(row, above, n)) {
      slot[0] = kFilterUp;
      filterUp(row, above, n, slot + 1);
    } else {
      slot[0] = kFilterNone;
      std::memcpy(slot + 1, row, n);
    }
    deflater.Push();
    above = row;
  }
  deflater.Finish();
}

void writePNG(const Job& job, Filters filters, std::vector<std::uint8_t>& out) {
  static constexpr std::array<std::uint8_t, 8> kSignature = {137, 80, 78, 71, 13, 10, 26, 10};
  out.assign(kSignature.begin(), kSignature.end());
  const std::size_t header = openChunk(out, "IHDR");
  putBigEndian(out, job.width);
  putBigEndian(out, job.height);
  const std::uint8_t colorType = job.kind == RowKind::rgb ? 2 : 6;
  // Bit depth 8, the colour type, compression, filter and interlace methods 0.
  out.insert(out.end(), {8, colorType, 0, 0, 0});
  closeChunk(out, header);
  const std::size_t data = openChunk(out, "IDAT");
  writeRows(job, filters, out);
  if (!closeChunk(out, data)) {
    throw std::bad_alloc();  // cannot happen: 16384-pixel rows compress far below the limit
  }
  closeChunk(out, openChunk(out, "IEND"));
}

}  // namespace

bool EncodePNG(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& out,
               bool blended, AlphaFacts facts) {
  if (width == 0 || height == 0) {
    return false;
  }
  const Job job{rgba, width, height, classify(rgba, width, height, facts)};
  try {
    out.clear();
    // Small pictures go out unfiltered: their rows repeat whole, and "up"
    // turns a repeated row into zeros that match no better than the row itself
    // (on every reference picture up to this size the unfiltered file was
    // never larger), so a second encoding to compare would not win.
    const std::uint32_t unfilteredUpTo = blended ? kBlendedUnfilteredUpTo : kUnfilteredUpTo;
    const bool small = width <= unfilteredUpTo && height <= unfilteredUpTo;
    writePNG(job, small ? Filters::none : Filters::upOrNone, out);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace visagen::renderer
