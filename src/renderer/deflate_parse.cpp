#include "renderer/deflate_parse.hpp"

#include <algorithm>
#include <bit>

#include "renderer/deflate_blocks.hpp"

namespace visagen::renderer::deflate {
namespace {

// The second path's costs count each length and distance code as seen once
// more in this many symbols of the first.
constexpr std::uint32_t kFlatten = 16;
// Where a match at least this long starts, the shortest path tries no literal.
constexpr std::size_t kNoLiteralFrom = 10;
// Literals at colour edges pay only in the smallest files, where one symbol
// is a percent: where the lazy parse's block takes at most this many bits
// (100 bytes). Above it they cost a fifth of a 64-px picture's time for
// files 0.5 % smaller.
constexpr std::uint64_t kEdgeLiteralBits = 800;
// Where the plain lazy parse's block takes at most this many bits (70
// bytes: files of some 130 bytes, where one byte is nearly a percent), the
// segment is parsed again with the harder search. On the reference's
// pictures the worst file then stays what it was with the harder search
// everywhere, 0.7 % above zlib 9's; at 50 bytes it would be 0.9 % (64-px
// pictures with a padding of 0.45).
constexpr std::uint64_t kHarderBits = 560;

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

Candidate longest(const Candidates& candidates, std::size_t n) {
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

DeflateParser::DeflateParser(Options options, Scratch scratch) : options_(options), memory_(std::move(scratch)) {}

DeflateParser::Scratch DeflateParser::release() && { return std::move(memory_); }

std::vector<Symbol>& DeflateParser::parse(RowMatchFinder& finder, const SegmentView& view, Frequencies& freq,
                                          BlockCode& code) {
  std::vector<Symbol>& lazySymbols = memory_.symbols[0];
  lazyParse(finder, view, lazySymbols);
  freq = count(lazySymbols);
  code = ChooseCode(freq);
  const bool harder = options_.harderInSmallFiles && code.bits <= kHarderBits;
  if (harder) {
    finder.searchHarder(options_.nearerAsLong);
    lazyParse(finder, view, lazySymbols);
    freq = count(lazySymbols);
    code = ChooseCode(freq);
  }
  std::vector<Symbol>* chosen = &lazySymbols;
  // A shortest path under the costs of the lazy parse; then, in long
  // streams, another under costs where every length and distance code is
  // likelier: the first path settles on the codes the lazy parse used
  // often, which a different mix of row distances can beat.
  const auto tryPath = [&](const Costs& costs) {
    std::vector<Symbol>& path = chosen == &memory_.symbols[1] ? memory_.symbols[2] : memory_.symbols[1];
    shortestPath(finder, view, costs, path);
    const Frequencies pathFreq = count(path);
    const BlockCode pathCode = ChooseCode(pathFreq);
    if (pathCode.bits <= code.bits) {
      chosen = &path;
      freq = pathFreq;
      code = pathCode;
    }
  };
  edgeLiterals_ = harder && code.bits <= kEdgeLiteralBits;
  tryPath(makeCosts(freq));
  if (options_.secondPath) {
    tryPath(makeCosts(flattened(freq)));
  }
  return *chosen;
}

// zlib's lazy evaluation: a match is taken unless the next position has a longer one.
void DeflateParser::lazyParse(RowMatchFinder& finder, const SegmentView& view, std::vector<Symbol>& symbols) {
  symbols.clear();
  memory_.searched.clear();
  memory_.candidates.clear();
  RowMatchFinder::Cursor cursor;
  Candidates found{};
  const auto search = [&](std::size_t at) {
    const std::size_t n = finder.findCandidates(cursor, at, found);
    memory_.searched.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(memory_.candidates.size()),
                                static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(finder.fixedFound())});
    memory_.candidates.insert(memory_.candidates.end(), found.begin(), found.begin() + static_cast<std::ptrdiff_t>(n));
    return longest(found, n);
  };
  const std::uint8_t* s = view.seg;
  const std::size_t filled = view.filled;
  std::size_t p = 0;
  Candidate current = search(0);
  while (p < filled) {
    if (current.length < kMinMatch) {
      symbols.push_back({s[p], 0});
      ++p;
      if (p < filled) {
        current = search(p);
      }
      continue;
    }
    if (current.length < kMaxMatch && p + 1 < filled) {
      const Candidate next = search(p + 1);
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
      current = search(p);
    }
  }
  // Past every position, so that the paths' scan of the searches needs no bound.
  memory_.searched.push_back({~std::uint32_t{0}, 0, 0, 0});
}

// The cheapest way through the segment under the costs, over a graph whose
// nodes are only the positions some step reaches: positions well inside a
// long match are stepped over. Steps reach at most kMaxMatch ahead, so the
// open nodes fit a ring.
void DeflateParser::shortestPath(RowMatchFinder& finder, const SegmentView& view, const Costs& costs,
                                 std::vector<Symbol>& symbols) {
  constexpr std::size_t kRing = 512;
  static_assert(kRing > kMaxMatch && (kRing & (kRing - 1)) == 0);
  // Every open node's cost, and more than any cost where no step reaches:
  // a segment's path costs far less than 2^32 sixteenths of a bit.
  std::array<std::uint32_t, kRing> cost;  // NOLINT(cppcoreguidelines-pro-type-member-init): filled next
  constexpr std::uint32_t kUnreached = ~std::uint32_t{0};
  cost.fill(kUnreached);
  std::array<std::uint32_t, kRing> edge;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  std::array<std::uint64_t, kRing / 64> reached{};
  // Marks a literal step taken only for a colour edge; above the edge's distance bits.
  constexpr std::uint32_t kEdgeLiteral = std::uint32_t{1} << 31U;
  const auto relax = [&](std::size_t target, std::uint32_t c, std::uint32_t e) {
    const std::size_t i = target & (kRing - 1);
    const std::uint64_t bit = std::uint64_t{1} << (i & 63U);
    reached[i / 64] |= bit;
    if (c < cost[i]) {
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
  constexpr std::size_t kPixel = RowMatchFinder::kPixel;
  std::vector<PathNode>& nodes = memory_.nodes;
  nodes.clear();
  RowMatchFinder::Cursor cursor;
  Candidates found{};
  const std::uint8_t* s = view.seg;
  const std::size_t filled = view.filled;
  const std::size_t pixel = finder.distance(kPixel);
  std::size_t stretch = ~std::size_t{0};
  std::uint32_t stretchCost = 0;
  std::size_t stretchReach = 0;       // the farthest match end of that node
  std::size_t searched = 0;           // the first lazy search not before p
  std::array<std::size_t, 8> ends{};  // per fixed distance, its first mismatch from p
  std::size_t nearestEnd = 0;         // the nearest of them
  std::size_t eventAt = 0;            // grows with every run of mismatches before p, in any list
  std::size_t stale = 0;              // from this position on, these must be found again
  std::size_t p = 0;
  relax(0, 0, 0);
  for (;;) {
    const std::size_t i = p & (kRing - 1);
    reached[i / 64] &= ~(std::uint64_t{1} << (i & 63U));
    const std::uint32_t here = cost[i];
    cost[i] = kUnreached;
    nodes.push_back({static_cast<std::uint32_t>(p), edge[i]});
    if (p == filled) {
      break;
    }
    // Between two mismatches of any fixed distance every position has the
    // same match ends: a node there that costs no less than an earlier one
    // leads nowhere cheaper. The ends and the count of runs of mismatches
    // before p stay as they are up to the nearest end (and short of a distance's
    // first valid position), so they are found again only past it.
    if (p >= stale) {
      eventAt = 0;
      nearestEnd = filled;
      std::size_t settled = filled;  // the last position for which they hold
      for (std::size_t k = 0; k < finder.distanceCount(); ++k) {
        if (k == finder.byteIndex()) {
          continue;
        }
        const std::size_t end = finder.mismatchAfter(cursor, k, p);
        ends[k] = end;
        nearestEnd = std::min(nearestEnd, end);
        const bool valid = p >= finder.firstValid(k);
        eventAt += cursor.next[k] + (valid ? 1 : 0);
        settled = std::min(settled, valid ? end : finder.firstValid(k) - 1);
      }
      stale = settled + 1;
    }
    const bool atEvent = nearestEnd == p;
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
    const bool chain = (edge[i] & kEdgeLiteral) == 0;
    while (memory_.searched[searched].position < p) {
      ++searched;
    }
    const Candidate* candidates = found.data();
    std::size_t n = 0;
    if (memory_.searched[searched].position == p) {
      const Searched& at = memory_.searched[searched];
      candidates = memory_.candidates.data() + at.first;
      n = chain ? at.count : at.fixed;
    } else {
      n = finder.findCandidates(cursor, p, found, chain, ends.data());
    }
    std::size_t longestLength = 0;
    for (std::size_t c = 0; c < n; ++c) {
      const Candidate m = candidates[c];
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
    } else if (edgeLiterals_ && p + view.history >= pixel && s[p] != s[p - pixel]) {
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

}  // namespace visagen::renderer::deflate
