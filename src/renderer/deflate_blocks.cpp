/*
 * Codes parsed symbols as deflate blocks, choosing how to cut and code them by their size in bits.
 * Segments gather in pending_ and pendingSegments_; writePending searches the cuts for the
 * smallest total, pricing each candidate block through ChooseCode, and writeBlock sends the result
 * through the shared bit accumulator. Stored data takes its own path, but writes out what is
 * pending first so that the stream keeps its order. For a stream with data the caller must set
 * last on its final segment or stored run and then call finish, which writes no pending segment
 * itself.
 */
#include "renderer/deflate_blocks.hpp"

#include <algorithm>
#include <array>
#include <cassert>

#include "renderer/huffman.hpp"

namespace visagen::renderer::deflate {
namespace {

// A block is written out once it holds this many symbols.
constexpr std::size_t kMaxBlockSymbols = std::size_t{1} << 20U;
// At most this many segments wait to be cut into blocks (4 MiB of rows).
constexpr std::size_t kMaxPendingSegments = 16;

// The code lengths of an alphabet with at least two codes, as zlib's inflate
// wants even when fewer symbols occur.
void lengthsOfAtLeastTwo(std::span<const std::uint32_t> freq, unsigned maxBits, std::span<std::uint8_t> lengths) {
  std::size_t used = 0;
  for (const std::uint32_t f : freq) {
    used += f != 0 ? 1 : 0;
  }
  if (used >= 2) {  // nearly always: no copy to pad
    LimitedCodeLengths(freq, maxBits, lengths);
    return;
  }
  // The lowest unused symbols are padded, in a copy: a block without matches gets distance codes 0
  // and 1. The caller's frequencies stay zero there, so the padding adds no symbol bits to the
  // block's size.
  std::array<std::uint32_t, kMaxAlphabet> padded{};
  std::copy(freq.begin(), freq.end(), padded.begin());
  for (std::size_t s = 0; used < 2 && s < freq.size(); ++s) {
    if (padded[s] == 0) {
      padded[s] = 1;
      ++used;
    }
  }
  LimitedCodeLengths(std::span(padded).first(freq.size()), maxBits, lengths);
}

// Both length tables are coded as one sequence, as deflate allows, so a run may cross from one
// into the other. hlit and hdist must be set before. A token stands for at least one length, so
// the token array, as long as both tables, cannot overflow.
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
      // 150 zeros become symbol 18 for 138 and again for 12; of 140 zeros, the 2 left over go out
      // singly below.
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
      // Symbol 16 repeats the length before it, so the length itself goes first: eight 5s become a
      // 5, a repeat of 6 and one more plain 5.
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
  // The header stores hlit less 257, so trimming stops there, which also keeps the end-of-block
  // symbol 256.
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
  // At most 7 bits, since the header gives each of these lengths a 3-bit field.
  lengthsOfAtLeastTwo(tokenFreq, 7, code.codeLengthLengths);
  code.hclen = kCodeLengthSymbols;
  // Trimmed from the end of the order they are sent in, not of the alphabet; the header stores
  // hclen less 4.
  while (code.hclen > 4 && code.codeLengthLengths[kCodeLengthOrder[code.hclen - 1]] == 0) {
    --code.hclen;
  }
  // The three count fields and 3 bits per length sent: with hclen 18 that is 14 + 54 = 68 bits
  // before the tokens. The block's own 3 leading bits are added in codedBits.
  std::uint64_t bits = 5 + 5 + 4 + 3 * code.hclen;
  for (std::size_t s = 0; s < kCodeLengthSymbols; ++s) {
    bits += std::uint64_t{tokenFreq[s]} * (code.codeLengthLengths[s] + kCodeLengthExtra[s]);
  }
  code.headerBits = bits;
  return code;
}

// The block's size in bits, header included, with its dynamic code and
// with the fixed code: one pass over the frequencies for both, the extra
// bits of lengths and distances being the same in either.
struct CodedBits {
  std::uint64_t dynamic;
  std::uint64_t fixed;
};
CodedBits codedBits(const Frequencies& f, const DynamicCode& code) {
  std::uint64_t dynamic = 0;
  std::uint64_t fixed = 0;
  std::uint64_t extra = 0;
  // Literals and the end of the block, symbols 0 to 256, carry no extra bits.
  for (std::size_t s = 0; s < 257; ++s) {
    dynamic += std::uint64_t{f.litLen[s]} * code.litLenLengths[s];
    fixed += std::uint64_t{f.litLen[s]} * kFixedLitLen[s];
  }
  for (std::size_t s = 257; s < kLitLenSymbols; ++s) {
    dynamic += std::uint64_t{f.litLen[s]} * code.litLenLengths[s];
    fixed += std::uint64_t{f.litLen[s]} * kFixedLitLen[s];
    extra += std::uint64_t{f.litLen[s]} * kLengthExtra[s - 257];
  }
  for (std::size_t s = 0; s < kDistSymbols; ++s) {
    dynamic += std::uint64_t{f.dist[s]} * code.distLengths[s];
    fixed += std::uint64_t{f.dist[s]} * kFixedDist[s];
    extra += std::uint64_t{f.dist[s]} * kDistExtra[s];
  }
  return {3 + code.headerBits + dynamic + extra, 3 + fixed + extra};
}

}  // namespace

// The frequencies must already count the end of the block, as its bits are added from there and
// nowhere else.
BlockCode ChooseCode(const Frequencies& f) {
  BlockCode code{makeDynamicCode(f), false, 0};
  const CodedBits bits = codedBits(f, code.dynamic);
  // A tie goes to the fixed code. The dynamic code stays in the result, but writeBlock then
  // ignores it.
  code.fixed = bits.fixed <= bits.dynamic;
  code.bits = std::min(bits.dynamic, bits.fixed);
  return code;
}

std::uint64_t bestBits(const Frequencies& f) { return ChooseCode(f).bits; }

std::uint64_t storedBits(std::size_t n) {
  // Rounds up, and counts one block even for no bytes, as writeStored writes one then: 65535 bytes
  // make 1 block, 65536 make 2.
  const std::size_t blocks = std::max<std::size_t>(1, (n + 65534) / 65535);
  // 35 is 3 header bits, a 16-bit length and its 16-bit complement; 100 bytes count as 7 + 35 +
  // 800 = 842 bits.
  return 7 + std::uint64_t{blocks} * 35 + std::uint64_t{8} * n;
}

// Takes over the vector for its capacity and drops old symbols. The output is held by reference
// and must outlive the writer.
BlockWriter::BlockWriter(std::vector<std::uint8_t>& out, Scratch scratch)
    : bits_(out), pending_(std::move(scratch.pending)) {
  pending_.clear();
}

BlockWriter::Scratch BlockWriter::release() && { return {std::move(pending_)}; }

void BlockWriter::addSegment(std::span<const Symbol> symbols, const Frequencies& freq, const BlockCode& code,
                             bool last) {
  pending_.insert(pending_.end(), symbols.begin(), symbols.end());
  // The end is a running total in pending_, so a segment's symbols start where the one before it
  // ends.
  pendingSegments_.push_back({pending_.size(), freq, code});
  const bool full = pending_.size() > kMaxBlockSymbols;
  // A cut that is neither last nor full leaves one merged segment at most, so the count never
  // passes kMaxPendingSegments and the fixed arrays in writePending suffice.
  if (last || full || pendingSegments_.size() >= kMaxPendingSegments) {
    writePending(last || full, last);
  }
}

void BlockWriter::addStored(const std::uint8_t* data, std::size_t n, bool last) {
  // Never final, even if last is set: the stored block that follows ends the stream.
  writePending(true, false);
  writeStored(data, n, last);
}

void BlockWriter::finish(bool empty) {
  if (empty) {
    // An empty stream: one final fixed block holding only its end.
    bits_.put(1, 1);
    // Type 1 is the fixed code, whose end symbol is seven zero bits. The 10 bits, padded, make the
    // bytes 03 00.
    bits_.put(1, 2);
    bits_.put(0, 7);
  }
  // put holds back up to 31 bits, which would otherwise not reach the output.
  bits_.align();
}

void BlockWriter::writePending(bool all, bool final) {
  const std::size_t n = pendingSegments_.size();
  // addStored may call with nothing pending; the code below needs at least one segment.
  if (n == 0) {
    return;
  }
  // The blocks' first segments, in order.
  std::array<std::size_t, kMaxPendingSegments> starts{};
  // A lone segment is one block from 0, so the search and its pricing are skipped.
  std::size_t blocks = 1;
  if (n > 1) {
    // best[j]: the fewest bits for the first j segments as blocks; from[j]: where the last of those blocks starts.
    std::array<std::uint64_t, kMaxPendingSegments + 1> best{};
    std::array<std::size_t, kMaxPendingSegments + 1> from{};
    for (std::size_t j = 1; j <= n; ++j) {
      best[j] = ~std::uint64_t{0};
      Frequencies f;
      // Going backwards, f grows by one segment a step instead of being summed anew. If two
      // segments cost 100 bits each alone and 150 together, best[2] first becomes 200, then 150
      // with from[2] = 0: one block. Sixteen segments take 136 pricings.
      for (std::size_t i = j; i-- > 0;) {
        f.add(pendingSegments_[i].freq);
        // Each segment counted its own end, but a joined block has just one.
        f.litLen[kEndOfBlock] = 1;
        const std::uint64_t bits = best[i] + bestBits(f);
        if (bits < best[j]) {
          best[j] = bits;
          from[j] = i;
        }
      }
    }
    blocks = 0;
    // The walk yields starts last to first, hence the reversal: from[5] = 3 and from[3] = 0 give
    // blocks [0, 3) and [3, 5).
    for (std::size_t j = n; j > 0; j = from[j]) {
      starts[blocks++] = from[j];
    }
    std::reverse(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(blocks));
  }
  const std::size_t written = all ? blocks : blocks - 1;
  for (std::size_t b = 0; b < written; ++b) {
    const std::size_t first = starts[b];
    const std::size_t end = b + 1 < blocks ? starts[b + 1] : n;
    const std::size_t symbolsFrom = first == 0 ? 0 : pendingSegments_[first - 1].end;
    const std::span<const Symbol> symbols =
        std::span(pending_).subspan(symbolsFrom, pendingSegments_[end - 1].end - symbolsFrom);
    const Frequencies f = blockFrequencies(first, end);
    // A kept code fits its segment alone; a joined block, or a segment merged by an earlier call,
    // needs a new one.
    const std::optional<BlockCode>& known = pendingSegments_[first].code;
    if (end == first + 1 && known) {
      writeBlock(symbols, f, *known, final && b + 1 == blocks);
    } else {
      writeBlock(symbols, f, ChooseCode(f), final && b + 1 == blocks);
    }
  }
  if (written == blocks) {
    pending_.clear();
    pendingSegments_.clear();
    return;
  }
  // The last block stays pending, at the front, as one segment: later
  // segments may join it, but it is not cut again.
  const std::size_t first = starts[written];
  const std::size_t shift = first == 0 ? 0 : pendingSegments_[first - 1].end;
  // Built before the erase and the clear, since it reads both lists. It has no code, as its
  // frequencies are new.
  const PendingSegment merged{pending_.size() - shift, blockFrequencies(first, n), std::nullopt};
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(shift));
  pendingSegments_.clear();
  pendingSegments_.push_back(merged);
}

Frequencies BlockWriter::blockFrequencies(std::size_t first, std::size_t end) const {
  Frequencies f;
  for (std::size_t i = first; i < end; ++i) {
    f.add(pendingSegments_[i].freq);
  }
  f.litLen[kEndOfBlock] = 1;
  return f;
}

void BlockWriter::writeBlock(std::span<const Symbol> symbols, [[maybe_unused]] const Frequencies& f,
                             const BlockCode& chosen, bool final) {
  // The code must be built from these symbols' frequencies: a symbol with length 0 in it would get
  // no bits. f serves this check alone.
  assert(chosen.bits == ChooseCode(f).bits);  // a code kept from the parse is the one of these frequencies
  const DynamicCode& code = chosen.dynamic;
  std::array<std::uint16_t, 288> litLenCodes{};
  std::array<std::uint16_t, kDistSymbols> distCodes{};
  std::span<const std::uint8_t> litLenLengths = code.litLenLengths;
  std::span<const std::uint8_t> distLengths = code.distLengths;
  bits_.put(final ? 1 : 0, 1);
  if (chosen.fixed) {
    bits_.put(1, 2);
    // Pointing the spans at the fixed tables lets one loop below write both kinds of block.
    litLenLengths = kFixedLitLen;
    distLengths = kFixedDist;
  } else {
    bits_.put(2, 2);
    bits_.put(static_cast<std::uint32_t>(code.hlit - 257), 5);
    bits_.put(static_cast<std::uint32_t>(code.hdist - 1), 5);
    bits_.put(static_cast<std::uint32_t>(code.hclen - 4), 4);
    for (std::size_t i = 0; i < code.hclen; ++i) {
      bits_.put(code.codeLengthLengths[kCodeLengthOrder[i]], 3);
    }
    std::array<std::uint16_t, kCodeLengthSymbols> lengthCodes{};
    // put sends the lowest bit first while deflate sends Huffman codes from the highest, so the
    // codes must come from here already bit-reversed.
    CanonicalCodes(code.codeLengthLengths, lengthCodes);
    for (std::size_t i = 0; i < code.tokenCount; ++i) {
      const LengthToken t = code.tokens[i];
      bits_.put(lengthCodes[t.symbol], code.codeLengthLengths[t.symbol]);
      if (kCodeLengthExtra[t.symbol] != 0) {
        bits_.put(t.extra, kCodeLengthExtra[t.symbol]);
      }
    }
  }
  CanonicalCodes(litLenLengths, std::span(litLenCodes).first(litLenLengths.size()));
  CanonicalCodes(distLengths, distCodes);
  for (const Symbol s : symbols) {
    // Distance 0 marks a literal, with value the byte; otherwise value is the match length.
    if (s.distance == 0) {
      bits_.put(litLenCodes[s.value], litLenLengths[s.value]);
      continue;
    }
    // Length 14 is symbol 266 (lc 9, base 13) with one extra bit, 1.
    const unsigned lc = kLengthCode[s.value];
    bits_.put(litLenCodes[257 + lc], litLenLengths[257 + lc]);
    if (kLengthExtra[lc] != 0) {
      bits_.put(s.value - kLengthBase[lc], kLengthExtra[lc]);
    }
    // Distance 100 is code 13, base 97, with 3 in five extra bits.
    const unsigned dc = distCode(s.distance);
    bits_.put(distCodes[dc], distLengths[dc]);
    if (kDistExtra[dc] != 0) {
      bits_.put(s.distance - kDistBase[dc], kDistExtra[dc]);
    }
  }
  // Counted in the frequencies but absent from the symbols; without it a decoder would read the
  // next block as more symbols.
  bits_.put(litLenCodes[kEndOfBlock], litLenLengths[kEndOfBlock]);
}

void BlockWriter::writeStored(const std::uint8_t* data, std::size_t n, bool final) {
  // Runs once even for no bytes, so that an empty last run still ends the stream.
  do {
    const std::size_t length = std::min<std::size_t>(n, 65535);
    // Reduced before the flag is written, so that just the last piece can be final: 70000 bytes go
    // out as 65535 and 4465.
    n -= length;
    bits_.put(final && n == 0 ? 1 : 0, 1);
    bits_.put(0, 2);
    // The length starts on a whole byte, and bytes() goes past the bit accumulator, so held bits
    // must be written out first.
    bits_.align();
    // Low byte first, then the complement: length 100 gives 64 00 9B FF.
    const std::array<std::uint8_t, 4> header = {
        static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8U), static_cast<std::uint8_t>(~length),
        static_cast<std::uint8_t>(~length >> 8U)};
    bits_.bytes(header.data(), header.size());
    bits_.bytes(data, length);
    data += length;
  } while (n > 0);
}

}  // namespace visagen::renderer::deflate
