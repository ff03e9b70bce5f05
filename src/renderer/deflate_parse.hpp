// The parse of the row deflater: which literals and matches code a segment.
//
// A segment is parsed lazily, like zlib's strongest level, and then as a
// shortest path under the bit costs of the lazy parse's symbols; long
// streams get a second path under flatter costs, and small ones whose
// lazy parse codes in a hundred bytes or less literal steps at colour
// edges. The parse of fewest bits is kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "renderer/deflate_blocks.hpp"
#include "renderer/deflate_tables.hpp"
#include "renderer/row_match_finder.hpp"

namespace visagen::renderer::deflate {

// Symbol costs for the shortest path, in sixteenths of a bit.
struct Costs {
  std::array<std::uint32_t, 256> literal{};
  std::array<std::uint32_t, kMaxMatch + 1> length{};
  std::array<std::uint32_t, kDistSymbols> dist{};

  [[nodiscard]] std::uint32_t match(std::size_t len, std::size_t distance) const {
    return length[len] + dist[distCode(distance)];
  }
};

// A node of the shortest path, once its cost is final.
struct PathNode {
  std::uint32_t position;
  std::uint32_t edge;  // length (9 bits) and distance of the step into it
};

class DeflateParser {
 public:
  // The memory a parser can hand on to the next one on its thread.
  // The candidates found at one position: `count` of them from `first` in
  // the list, the first `fixed` of them at the fixed distances.
  struct Searched {
    std::uint32_t position;
    std::uint32_t first;
    std::uint8_t count;
    std::uint8_t fixed;
  };
  struct Scratch {
    std::array<std::vector<Symbol>, 3> symbols;
    std::vector<PathNode> nodes;
    // What the lazy parse found, in ascending positions, for the paths:
    // a third of their searches are at the same positions. The last entry
    // is at no position (all ones).
    std::vector<Searched> searched;
    std::vector<Candidate> candidates;
  };
  struct Options {
    // Where the lazy parse's block is small, search again harder: one byte
    // back, and literal steps also where a byte differs from the one a
    // pixel back (in a file of a hundred bytes one symbol is a percent).
    bool harderInSmallFiles;
    bool nearerAsLong;  // and then also take chain matches as long but nearer
    bool secondPath;    // a second shortest path per segment
  };

  DeflateParser(Options options, Scratch scratch);
  // Gives up the memory, for the next parser.
  Scratch release() &&;

  // The parse of fewest bits of the segment that `finder` has prepared,
  // with its frequencies and its code as one block (which holds its size).
  // The symbols stay the parser's until the next call.
  std::vector<Symbol>& parse(RowMatchFinder& finder, const SegmentView& view, Frequencies& freq, BlockCode& code);

 private:
  void lazyParse(RowMatchFinder& finder, const SegmentView& view, std::vector<Symbol>& symbols);
  void shortestPath(RowMatchFinder& finder, const SegmentView& view, const Costs& costs, std::vector<Symbol>& symbols);

  Options options_;
  bool edgeLiterals_ = false;  // for the segment being parsed
  Scratch memory_;
};

}  // namespace visagen::renderer::deflate
