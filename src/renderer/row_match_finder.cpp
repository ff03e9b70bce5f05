#include "renderer/row_match_finder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "checksum/vector_clones.hpp"

namespace visagen::renderer::deflate {
namespace {

constexpr unsigned kHashBits = 14;
// The link of a position with no earlier one of its hash in the window.
constexpr std::uint16_t kNoLink = 0xFFFF;
static_assert(kNoLink > kWindow);
// Chain positions tried per match search: fewer where the search starts at
// the position itself, whose nearest chain positions hold its best matches,
// than at the end of the run it is in, whose matches are measured from
// further back.
constexpr unsigned kChainDepth = 32;
constexpr unsigned kHereChainDepth = 12;

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v = 0;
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

#if !defined(__SSE2__)
// Bit i set where byte i, in memory order, of the word is not zero.
unsigned nonZeroBytes(std::uint64_t x) {
  x |= x >> 4U;
  x |= x >> 2U;
  x |= x >> 1U;
  x &= 0x0101010101010101ULL;  // bit 0 of each byte: whether it is not zero
  // The product's top byte gathers those bits, that of the byte of
  // significance j at bit j; no lower term carries into it.
  const auto bits = static_cast<unsigned>((x * 0x0102040810204080ULL) >> 56U);
  if constexpr (std::endian::native == std::endian::little) {
    return bits;
  } else {
    unsigned reversed = 0;
    for (unsigned i = 0; i < 8; ++i) {
      reversed |= ((bits >> i) & 1U) << (7 - i);
    }
    return reversed;
  }
}
#endif

// Adds the mismatches [from, to) to the list, joining them to its last run
// where they follow it.
void addMismatches(std::vector<MismatchRun>& list, std::size_t from, std::size_t to) {
  if (!list.empty() && list.back().end == from) {
    list.back().end = static_cast<std::uint32_t>(to);
  } else {
    list.push_back({static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to)});
  }
}

#if defined(__SSE2__)
// Bit i set where a[i] and b[i] agree, for the 16 bytes from a and b.
inline __attribute__((always_inline)) unsigned equalBytes16(const std::uint8_t* a, const std::uint8_t* b) {
  // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the intrinsics' unaligned loads
  const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
  return static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(u, v)));
}
#endif

// Bit i set where a[i] and b[i] differ, for the kBlock bytes from a and b:
// by 16-byte compares where the processor has them (every x86-64 one),
// else word by word.
constexpr std::size_t kBlock = 64;
inline __attribute__((always_inline)) std::uint64_t differingBytes(const std::uint8_t* a, const std::uint8_t* b) {
#if defined(__SSE2__)
  std::uint64_t equal = 0;
  for (std::size_t i = 0; i < kBlock; i += 16) {
    equal |= std::uint64_t{equalBytes16(a + i, b + i)} << i;
  }
  return ~equal;
#else
  std::uint64_t differ = 0;
  for (std::size_t i = 0; i < kBlock; i += 8) {
    differ |= std::uint64_t{nonZeroBytes(load64(a + i) ^ load64(b + i))} << i;
  }
  return differ;
#endif
}

// How many bytes from a and b agree, up to limit.
std::size_t matchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t length = 0;
#if defined(__SSE2__)
  // 32 bytes a step: the matches of flat-colour rows are mostly long.
  while (length + 32 <= limit) {
    const unsigned equal =
        equalBytes16(a + length, b + length) | (equalBytes16(a + length + 16, b + length + 16) << 16U);
    if (equal != ~0U) {
      return length + static_cast<unsigned>(std::countr_one(equal));
    }
    length += 32;
  }
#endif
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

// Appends to `list` the runs of positions in [first, filled) whose byte
// differs from the one d back. The scan reads every byte of every segment
// once per fixed distance: where the processor has 32-byte vectors it is
// built for them too (the same list either way).
VISAGEN_VECTOR_CLONES void listMismatches(const std::uint8_t* s, std::size_t first, std::size_t filled, std::size_t d,
                                          std::vector<MismatchRun>& list) {
  std::size_t p = first;
  for (; p + kBlock <= filled; p += kBlock) {
    std::uint64_t differ = differingBytes(s + p, s + p - d);  // most blocks of flat-colour rows repeat whole
    while (differ != 0) {
      const auto start = static_cast<unsigned>(std::countr_zero(differ));
      const auto end = start + static_cast<unsigned>(std::countr_one(differ >> start));
      addMismatches(list, p + start, p + end);
      differ = end >= 64 ? 0 : differ & (~std::uint64_t{0} << end);
    }
  }
  for (; p < filled; ++p) {
    if (s[p] != s[p - d]) {
      addMismatches(list, p, p + 1);
    }
  }
}

std::uint32_t hash4(const std::uint8_t* p) {
  const std::uint32_t v =
      std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8U) | (std::uint32_t{p[2]} << 16U) | (std::uint32_t{p[3]} << 24U);
  return (v * 2654435761U) >> (32 - kHashBits);
}

}  // namespace

RowMatchFinder::RowMatchFinder(std::size_t rowBytes, std::size_t pixelBytes, std::size_t capacity, Scratch scratch)
    : memory_(std::move(scratch)),
      pixel_(pixelBytes == 0 || pixelBytes > kWindow ? 1 : pixelBytes),  // else runs of single bytes
      stride_(rowBytes) {
  if (memory_.capacity < capacity) {
    memory_.capacity = capacity;
    memory_.prevLink.reset(new std::uint16_t[capacity]);  // NOLINT(cppcoreguidelines-owning-memory)
  }
  ++memory_.epoch;
  if (memory_.head.size() != std::size_t{1} << kHashBits || memory_.epoch == 0) {
    memory_.head.assign(std::size_t{1} << kHashBits, 0);
    memory_.epoch = 1;
  }
  chooseDistances(false);
}

// One pixel back first, so that a tie goes to it: runs of a colour and runs
// of zero bytes then share its code. One byte back only in small files,
// where it sometimes saves a symbol; elsewhere its matches, along nearly
// every byte of a colour, cost more than they gain.
void RowMatchFinder::chooseDistances(bool small) {
  distanceCount_ = 0;
  byteIndex_ = ~std::size_t{0};
  fixedLowBits_ = 0;
  const std::size_t wanted[] = {pixel_, std::size_t{small ? 1U : 0U}, stride_ - std::min(stride_, pixel_), stride_,
                                stride_ + pixel_};
  for (const std::size_t d : wanted) {
    if (d == 0 || d > kWindow || isFixed(d)) {
      continue;
    }
    if (d == 1) {
      byteIndex_ = distanceCount_;
    }
    distances_[distanceCount_++] = d;
    fixedLowBits_ |= std::uint64_t{1} << (d & 63U);
  }
  if (distances_[kPixel] == 1) {
    byteIndex_ = ~std::size_t{0};
  }
}

RowMatchFinder::Scratch RowMatchFinder::release() && { return std::move(memory_); }

void RowMatchFinder::prepare(const SegmentView& view) {
  view_ = view;
  findMismatches();
  buildChain();
}

// The chain does not depend on the fixed distances; their lists are made
// again in the new order (only for files whose first parse was small).
void RowMatchFinder::searchHarder(bool nearerAsLong) {
  nearerAsLong_ = nearerAsLong;
  chooseDistances(true);
  findMismatches();
}

void RowMatchFinder::slide(std::size_t from, std::size_t count, std::size_t coded) {
  std::memmove(memory_.prevLink.get(), memory_.prevLink.get() + from, count * sizeof(std::uint16_t));
  chainEnd_ = chainEnd_ > coded ? chainEnd_ - coded : 0;
}

void RowMatchFinder::findMismatches() {
  const std::size_t filled = view_.filled;
  for (std::size_t k = 0; k < distanceCount_; ++k) {
    const std::size_t d = distances_[k];
    std::vector<MismatchRun>& list = memory_.mismatches[k];
    list.clear();
    const std::size_t first = d > view_.history ? std::min(filled, d - view_.history) : 0;
    firstValid_[k] = first;
    if (k != byteIndex_) {  // nearly every byte of a colour: measured where asked instead
      listMismatches(view_.seg, first, filled, d, list);
    }
    list.push_back(kClosingRun);
  }
}

void RowMatchFinder::insert(std::size_t p) {
  const std::uint32_t h = hash4(view_.seg + p);
  const auto at = static_cast<std::uint32_t>(view_.consumed + p);
  const std::uint64_t entry = memory_.head[h];
  // An entry of this stream holds 1 + an earlier position, so the gap is at
  // least one; the epochs only grow, so an older entry is a smaller number.
  const std::uint64_t thisEpoch = std::uint64_t{memory_.epoch} << 32U;
  const std::uint32_t gap = at + 1 - static_cast<std::uint32_t>(entry);
  memory_.prevLink[view_.history + p] =
      entry >= thisEpoch && gap <= kWindow ? static_cast<std::uint16_t>(gap) : kNoLink;
  memory_.head[h] = thisEpoch | (at + 1);
}

// Every position whose four bytes do not repeat those one pixel back; inside
// a run of pixels only the last positions before its end.
void RowMatchFinder::buildChain() {
  if (view_.filled < 4) {
    return;
  }
  const std::size_t lastStart = view_.filled - 4;
  const std::size_t first = std::min(firstValid_[kPixel], lastStart + 1);
  for (std::size_t p = chainEnd_; p < first; ++p) {
    insert(p);
  }
  std::size_t next = std::max(first, chainEnd_);
  const std::vector<MismatchRun>& pixelList = memory_.mismatches[kPixel];
  for (const MismatchRun run : std::span(pixelList.data(), pixelList.size() - 1)) {  // not the closing run
    // The positions up to three before each mismatch of the run.
    const std::size_t last = run.end - 1;
    const std::size_t from = std::max<std::size_t>(next, run.start >= 3 ? run.start - 3 : 0);
    const std::size_t to = std::min<std::size_t>(last, lastStart);
    for (std::size_t p = from; p <= to; ++p) {
      insert(p);
    }
    next = std::max<std::size_t>(next, to + 1);
    if (last >= lastStart) {
      break;
    }
  }
  chainEnd_ = lastStart + 1;
}

// Where the bytes from one before p up to a pixel on are one byte repeated
// (runs of zero bytes, mostly), the pixels that repeat from p repeat that
// byte, and the first one that does not differs from the byte before it:
// the match one byte back ends with the run of pixels.
std::size_t RowMatchFinder::byteBackLength(std::size_t p, std::size_t pixelEnd, std::size_t limit) const {
  const std::uint8_t* s = view_.seg + p;
  const std::size_t pixel = distances_[kPixel];
  bool flat = std::min(pixelEnd, view_.filled) >= p + pixel - 1;  // the bytes tested are in the segment
  for (std::size_t i = 1; flat && i + 1 < pixel; ++i) {
    flat = s[i] == s[0];
  }
  return flat ? std::min(pixelEnd - p, limit) : matchLength(s, s - 1, limit);
}

template <bool kNearer>
std::size_t RowMatchFinder::findCandidatesOf(Cursor& cursor, std::size_t p, Candidates& out, bool chain,
                                             const std::size_t* ends) {
  const std::size_t filled = view_.filled;
  const std::size_t limit = std::min(kMaxMatch, filled - p);
  if (limit < kMinMatch) {
    fixedFound_ = 0;
    return 0;
  }
  std::size_t n = 0;
  Best best;
  std::size_t pixelEnd = p;  // the first position from p that differs from one pixel back
  for (std::size_t k = 0; k < distanceCount_; ++k) {
    if (p < firstValid_[k]) {
      continue;
    }
    std::size_t length = 0;
    if (k == byteIndex_) {
      length = view_.seg[p] == view_.seg[p - 1] ? byteBackLength(p, pixelEnd, limit) : 0;
    } else {
      const std::size_t end = ends != nullptr ? ends[k] : mismatchAfter(cursor, k, p);
      if (k == kPixel) {
        pixelEnd = end;
      }
      length = std::min(end - p, limit);
    }
    if (length >= kMinMatch) {
      out[n++] = {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distances_[k])};
      if (length > best.length || (kNearer && length == best.length && distances_[k] < best.distance)) {
        best = {length, distances_[k]};
      }
    }
  }
  fixedFound_ = n;
  if (best.length >= limit || !chain) {
    return n;
  }
  // The chain holds no position inside a run of pixels. So it is looked up
  // at p where p is not inside one, and also where the run that p is in, or
  // that starts at p, ends: at the last position whose four bytes reach the
  // next colour. Each match found there is measured from p, which finds the
  // matches whose source starts inside a run.
  if (pixelEnd <= p + 3 && p + 4 <= filled) {
    searchChain<kNearer>(p, p, kHereChainDepth, best, limit, out, n);
  }
  const std::size_t runEnd = mismatchAfter(cursor, kLookahead, p + distances_[kPixel]);
  if (best.length < limit && runEnd < filled && runEnd > p + 3) {
    searchChain<kNearer>(runEnd - 3, p, kChainDepth, best, limit, out, n);
  }
  return n;
}

// Walks maxDepth positions of the chain of `probe`, adding each match from p
// longer than `best`, or as long and nearer, whose distance codes in fewer
// bits. A chain position c gives the distance probe - c. The callers search
// only while the longest match so far is shorter than the limit, so the walk
// stops only where a match reaches it.
template <bool kNearer>
void RowMatchFinder::searchChain(std::size_t probe, std::size_t p, unsigned maxDepth, Best& best, std::size_t limit,
                                 Candidates& out, std::size_t& n) const {
  const std::uint8_t* here = view_.seg + p;
  const std::size_t farthest = std::min(kWindow, view_.history + p);
  const std::uint16_t* links = memory_.prevLink.get() + view_.history + probe;
  // The four bytes of p that end at the longest match so far, while it holds.
  std::uint32_t lastWord = best.length >= 3 ? load32(here + best.length - 3) : 0;
  std::size_t d = 0;
  for (unsigned depth = 0; depth < maxDepth; ++depth) {
    d += links[-static_cast<std::ptrdiff_t>(d)];
    if (d > farthest) {  // also where there is no earlier position: kNoLink is beyond the window
      break;
    }
    const std::uint8_t* there = here - d;
    // A match that wins runs past `last`, so the four bytes up to it agree
    // (where the match must be longer than three bytes); one byte is tested
    // in the tiny streams, whose matches are short and whose searches take
    // equally long ones when nearer.
    const std::size_t last = kNearer && d < best.distance && best.length > 0 ? best.length - 1 : best.length;
    bool cutShort = false;
    if constexpr (kNearer) {
      cutShort = there[last] != here[last];
    } else {
      cutShort = last >= 3 ? load32(there + last - 3) != lastWord : there[last] != here[last];
    }
    if (cutShort || there[0] != here[0] || isFixed(d)) {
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
      if (length >= limit) {
        break;
      }
      lastWord = load32(here + length - 3);
    }
  }
}

template std::size_t RowMatchFinder::findCandidatesOf<true>(Cursor&, std::size_t, Candidates&, bool,
                                                            const std::size_t*);
template std::size_t RowMatchFinder::findCandidatesOf<false>(Cursor&, std::size_t, Candidates&, bool,
                                                             const std::size_t*);

}  // namespace visagen::renderer::deflate
