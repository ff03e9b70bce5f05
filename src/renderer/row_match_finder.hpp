// The match finder of the row deflater.
//
// Rows of flat-colour rasters repeat at a few fixed distances: one pixel
// back, one row back, and one row and one pixel back either way (in small
// files also one byte back). For each of those distances the finder lists
// the segment positions where a byte differs from the one that distance
// back, as runs of consecutive positions (a colour edge differs in every
// byte of a pixel, a shape's outline over several pixels); the match at
// distance d from p then ends at the first mismatch of d's list at or after
// p, found by a cursor that only moves forward. Other
// matches come from a shallow hash chain of four-byte hashes that holds no
// position inside a run of pixels, only the last positions before a run's
// end: a match that starts inside a run is looked up where the run ends and
// measured from where it starts.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "renderer/deflate_tables.hpp"

namespace visagen::renderer::deflate {

// One segment as the finder sees it: positions [0, filled) at `seg`, with
// `history` bytes of window before seg, after `consumed` bytes of the stream.
struct SegmentView {
  const std::uint8_t* seg = nullptr;
  std::size_t history = 0;
  std::size_t filled = 0;
  std::size_t consumed = 0;
};

struct Candidate {
  std::uint16_t length;
  std::uint16_t distance;
};

// Positions [start, end) of a segment, each a mismatch.
struct MismatchRun {
  std::uint32_t start;
  std::uint32_t end;
};

// Room for the candidates of one position: the fixed distances and every
// longer match met along the chain.
inline constexpr std::size_t kMaxCandidates = 32;
using Candidates = std::array<Candidate, kMaxCandidates>;

class RowMatchFinder {
 public:
  // The memory a finder can hand on to the next one on its thread.
  struct Scratch {
    std::size_t capacity = 0;  // positions of prevLink
    std::unique_ptr<std::uint16_t[]>
        prevLink;  // per buffer position: back to the previous one of its hash, kNoLink for none
    // Per hash: the stream's epoch (high half) and 1 + the position last
    // inserted; an entry of an earlier epoch is empty, so the table is not
    // cleared for every stream.
    std::vector<std::uint64_t> head;
    std::uint32_t epoch = 0;
    std::array<std::vector<MismatchRun>, 8> mismatches;
  };

  // The index of the pixel distance, and the list that the last cursor
  // slot looks ahead in (the pixel distance's).
  static constexpr std::size_t kPixel = 0;
  static constexpr std::size_t kLookahead = 7;
  // Past every position: the run that closes every mismatch list.
  static constexpr std::uint32_t kNoMismatch = ~std::uint32_t{0};
  static constexpr MismatchRun kClosingRun = {kNoMismatch, kNoMismatch};
  // Where each search is in each mismatch list.
  struct Cursor {
    std::array<std::size_t, kLookahead + 1> next{};
  };

  // `capacity` positions of buffer (window and segment) are indexed.
  RowMatchFinder(std::size_t rowBytes, std::size_t pixelBytes, std::size_t capacity, Scratch scratch);
  // Gives up the memory, for the next finder.
  Scratch release() &&;

  // Lists the mismatches of the segment and adds its positions to the chain.
  void prepare(const SegmentView& view);
  // From now on, from the segment prepared: one byte back is a fixed
  // distance too, and with nearerAsLong chain matches as long as the
  // longest so far are taken where nearer (in small files, where one symbol
  // is a percent).
  void searchHarder(bool nearerAsLong);
  // The buffer moved `count` positions from `from` to its front, after
  // `coded` bytes of the segment were coded.
  void slide(std::size_t from, std::size_t count, std::size_t coded);

  // The matches at segment position p: one per fixed distance, then each
  // chain match longer than all before it (chain: whether to search the
  // chain at all). Positions must come in ascending order for one cursor.
  // `ends`, where given, holds mismatchAfter(cursor, k, p) for each list k
  // but one byte back's, already found.
  std::size_t findCandidates(Cursor& cursor, std::size_t p, Candidates& out, bool chain = true,
                             const std::size_t* ends = nullptr) {
    return nearerAsLong_ ? findCandidatesOf<true>(cursor, p, out, chain, ends)
                         : findCandidatesOf<false>(cursor, p, out, chain, ends);
  }
  // How many of the last search's candidates are at the fixed distances:
  // they come first.
  [[nodiscard]] std::size_t fixedFound() const { return fixedFound_; }
  // The first mismatch of list k at or after p, kNoMismatch (past the
  // segment's end) if none: each list ends in kClosingRun, so the scan needs
  // no bound of its own. The cursor holds the index of that mismatch's run.
  std::size_t mismatchAfter(Cursor& cursor, std::size_t k, std::size_t p) const {
    const MismatchRun* list = memory_.mismatches[k == kLookahead ? kPixel : k].data();
    std::size_t i = cursor.next[k];
    while (list[i].end <= p) {
      ++i;
    }
    cursor.next[k] = i;
    return std::max<std::size_t>(list[i].start, p);
  }

  [[nodiscard]] std::size_t distanceCount() const { return distanceCount_; }
  [[nodiscard]] std::size_t distance(std::size_t k) const { return distances_[k]; }
  // The first segment position that has distance k's history.
  [[nodiscard]] std::size_t firstValid(std::size_t k) const { return firstValid_[k]; }
  // The index of one byte back, where it is not the pixel distance; else past the end.
  [[nodiscard]] std::size_t byteIndex() const { return byteIndex_; }

 private:
  // The longest match so far, the nearest of that length.
  struct Best {
    std::size_t length = 0;
    std::size_t distance = 0;
  };
  void chooseDistances(bool small);
  void findMismatches();
  void buildChain();
  void insert(std::size_t p);
  // The match one byte back from p, where its first byte agrees; pixelEnd
  // is the first mismatch one pixel back from p (p where p has no pixel of
  // history, kNoMismatch where there is none).
  [[nodiscard]] std::size_t byteBackLength(std::size_t p, std::size_t pixelEnd, std::size_t limit) const;
  template <bool kNearer>
  std::size_t findCandidatesOf(Cursor& cursor, std::size_t p, Candidates& out, bool chain, const std::size_t* ends);
  template <bool kNearer>
  void searchChain(std::size_t probe, std::size_t p, unsigned maxDepth, Best& best, std::size_t limit, Candidates& out,
                   std::size_t& n) const;
  [[nodiscard]] bool isFixed(std::size_t d) const {
    if ((fixedLowBits_ & (std::uint64_t{1} << (d & 63U))) == 0) {
      return false;  // most chain distances: no fixed one has their low six bits
    }
    for (std::size_t k = 0; k < distanceCount_; ++k) {
      if (distances_[k] == d) {
        return true;
      }
    }
    return false;
  }

  bool nearerAsLong_ = false;
  Scratch memory_;
  std::size_t pixel_;   // one pixel back
  std::size_t stride_;  // one row back
  SegmentView view_;
  std::size_t chainEnd_ = 0;  // segment positions before this one have been considered for the chain

  // The fixed distances, each with the segment positions where a byte
  // differs from the one that distance back, from the first position that
  // has that much history.
  std::array<std::size_t, 8> distances_{};
  std::size_t distanceCount_ = 0;
  std::size_t byteIndex_ = ~std::size_t{0};
  std::size_t fixedFound_ = 0;
  std::uint64_t fixedLowBits_ = 0;  // bit d % 64 set for each fixed distance d
  std::array<std::size_t, 8> firstValid_{};
};

}  // namespace visagen::renderer::deflate
