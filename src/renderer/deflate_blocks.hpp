// The block writer of the row deflater: symbols into bits.
//
// Parsed segments wait, up to 16 at a time, to be cut into the blocks of
// least total size, each of whole segments, coded with the fixed code or a
// dynamic Huffman code (code lengths of at most 15 bits), whichever is the
// smaller; a segment that does not compress goes out as stored blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "renderer/deflate_tables.hpp"

namespace visagen::renderer::deflate {

// Bits appended to a byte vector, least significant first.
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

// The code a block of given frequencies is written with: its dynamic code,
// or the fixed one where that is no larger; and the block's size in bits,
// header included. The parse chooses between parses by this size, and the
// writer codes the chosen one with the same code rather than build it again.
struct BlockCode {
  DynamicCode dynamic;
  bool fixed = false;
  std::uint64_t bits = 0;
};
BlockCode ChooseCode(const Frequencies& f);

// Block sizes in bits, header included: with the smaller of the fixed code
// and the dynamic code of the frequencies; stored blocks of n bytes, with
// the byte alignment of the first counted at its worst.
std::uint64_t bestBits(const Frequencies& f);
std::uint64_t storedBits(std::size_t n);

class BlockWriter {
 public:
  // The memory a writer can hand on to the next one on its thread.
  struct Scratch {
    std::vector<Symbol> pending;
  };

  BlockWriter(std::vector<std::uint8_t>& out, Scratch scratch);
  // Gives up the memory, for the next writer.
  Scratch release() &&;

  // A parsed segment, its symbols, their frequencies (the block's end
  // counted) and the code of those frequencies; `last` ends the stream.
  void addSegment(std::span<const Symbol> symbols, const Frequencies& freq, const BlockCode& code, bool last);
  // n bytes that go out as stored blocks, after everything pending.
  void addStored(const std::uint8_t* data, std::size_t n, bool last);
  // Ends the deflate stream on a whole byte; an empty stream gets its one block.
  void finish(bool empty);

 private:
  // Writes the pending segments as the blocks of least size, each of whole
  // segments: all of them, or all but the last block, which stays pending.
  void writePending(bool all, bool final);
  // The frequencies of pending segments [first, end) as one block.
  [[nodiscard]] Frequencies blockFrequencies(std::size_t first, std::size_t end) const;
  void writeBlock(std::span<const Symbol> symbols, const Frequencies& f, const BlockCode& chosen, bool final);
  void writeStored(const std::uint8_t* data, std::size_t n, bool final);

  BitWriter bits_;
  // Symbols not yet written, of whole segments, with each segment's end and frequencies.
  std::vector<Symbol> pending_;
  struct PendingSegment {
    std::size_t end = 0;
    Frequencies freq;
    std::optional<BlockCode> code;  // of the segment alone, where it is still one
  };
  std::vector<PendingSegment> pendingSegments_;
};

}  // namespace visagen::renderer::deflate
