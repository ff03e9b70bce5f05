// The driver of the row deflater: rows into segments, each segment through
// the match finder, the parse and the block writer, the window carried from
// one segment to the next, and the memory kept on the thread for the next
// stream.
#include "renderer/deflate.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "checksum/checksum.hpp"
#include "renderer/deflate_blocks.hpp"
#include "renderer/deflate_parse.hpp"
#include "renderer/deflate_tables.hpp"
#include "renderer/row_match_finder.hpp"

namespace visagen::renderer {
namespace {

using deflate::kMaxMatch;
using deflate::kWindow;

// Rows are parsed in segments of about this many bytes.
constexpr std::size_t kSegmentTarget = std::size_t{256} << 10U;
// In streams up to this long (pictures with transparency up to 89 px, opaque
// ones up to 103 px) the files whose first parse is of some 70 bytes or less
// are searched again harder (one byte back, literals at colour edges): there
// one symbol more or less is a percent. In the other small files the harder
// search cost a third more instructions at 32 px for files 0.1 % smaller;
// above this length, a third more time for files half a percent smaller.
constexpr std::size_t kSmallStream = std::size_t{32} << 10U;
// Streams longer than this (several segments, from about 560 px) get a
// second shortest path per segment: at 512 px it costs a fifth of the time
// for files 0.3 % smaller, while above about 1000 px it keeps files within
// a percent of zlib's.
constexpr std::size_t kSecondPathAbove = std::size_t{1280} << 10U;
// Harder searched streams up to this long also take chain matches as long
// as the longest but nearer, which code in fewer bits: the search costs a
// third more.
constexpr std::size_t kTinyStream = std::size_t{8} << 10U;

// How a stream of `total` bytes in rows of rowBytes is cut and searched.
struct Plan {
  std::size_t segments;
  std::size_t segmentBytes;
  bool small;
  std::size_t needed;  // buffer bytes: the segment, and the window before it where there is one

  Plan(std::size_t rowBytes, std::size_t total) {
    const std::size_t rows = (total + rowBytes - 1) / rowBytes;
    segments = std::max<std::size_t>(1, (total + kSegmentTarget - 1) / kSegmentTarget);
    segmentBytes = std::max<std::size_t>(1, (rows + segments - 1) / segments) * rowBytes;
    small = total <= kSmallStream;
    needed = std::max<std::size_t>(1, std::min(total, segmentBytes + (segments > 1 ? kWindow + kMaxMatch : 0)));
  }
};

// The memory of the last encoding on this thread, kept for the next one:
// fresh blocks of a few hundred KiB come from the system as untouched pages
// on every call, whose faults cost a third of a small picture's time. Each
// piece is kept only up to a bound, so a thread keeps at most a few MiB.
constexpr std::size_t kMaxKeptBytes = std::size_t{512} << 10U;

struct KeptScratch {
  std::size_t capacity = 0;
  std::unique_ptr<std::uint8_t[]> buffer;
  deflate::RowMatchFinder::Scratch finder;
  deflate::DeflateParser::Scratch parser;
  deflate::BlockWriter::Scratch writer;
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

deflate::RowMatchFinder::Scratch takeFinderScratch(std::size_t needed) {
  deflate::RowMatchFinder::Scratch s = std::move(kept.finder);
  if (s.capacity < needed) {
    s.capacity = 0;
    s.prevLink.reset();
  }
  kept.finder.capacity = 0;
  return s;
}

}  // namespace

struct RowDeflater::State {
  State(std::size_t rowBytes, std::size_t pixelBytes, std::size_t total, std::vector<std::uint8_t>& out);
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  [[nodiscard]] std::uint8_t* segmentEnd() const { return buffer.get() + history + filled; }
  void advance(std::size_t n);
  void finish();
  // Codes the segment buffer[history, history + filled).
  void processSegment(bool last);

  std::size_t rowBytes;
  std::size_t total;
  Plan plan;
  std::vector<std::uint8_t>& out;

  std::size_t capacity = 0;                // of the buffer
  std::unique_ptr<std::uint8_t[]> buffer;  // the window kept, then the segment
  std::size_t history = 0;                 // window bytes at the buffer's front
  std::size_t filled = 0;                  // segment bytes so far
  std::size_t carried = 0;                 // of those, bytes the segment before left uncoded at its end
  std::size_t consumed = 0;                // stream bytes before the segment
  std::uint32_t adler = 1;

  deflate::RowMatchFinder finder;
  deflate::DeflateParser parser;
  deflate::BlockWriter writer;
};

RowDeflater::State::State(std::size_t rowBytes_, std::size_t pixelBytes, std::size_t total_,
                          std::vector<std::uint8_t>& out_)
    : rowBytes(std::max<std::size_t>(rowBytes_, 1)),
      total(total_),
      plan(rowBytes, total),
      out(out_),
      // Small streams get the harder searches where their files are small; a
      // stream of one segment above kSmallStream only the plain parse, for
      // speed; long streams a second path, where the cost model of one
      // segment alone locks in more easily.
      finder(rowBytes, pixelBytes, plan.needed, takeFinderScratch(plan.needed)),
      parser({plan.small, total <= kTinyStream, plan.segments > 1 && total > kSecondPathAbove}, std::move(kept.parser)),
      writer(out_, std::move(kept.writer)) {
  assert(total <= kMaxDeflateBytes);
  if (kept.capacity >= plan.needed) {
    capacity = kept.capacity;
    buffer = std::move(kept.buffer);
    kept.capacity = 0;
  } else {
    capacity = plan.needed;
    buffer.reset(new std::uint8_t[plan.needed]);  // NOLINT(cppcoreguidelines-owning-memory)
  }
  // zlib header: deflate with a 32 KiB window, "maximum compression".
  out.push_back(0x78);
  out.push_back(0xDA);
}

RowDeflater::State::~State() {
  if (capacity <= kMaxKeptBytes && capacity > kept.capacity) {
    kept.capacity = capacity;
    kept.buffer = std::move(buffer);
  }
  deflate::RowMatchFinder::Scratch f = std::move(finder).release();
  if (f.capacity <= kMaxKeptBytes && f.capacity > kept.finder.capacity) {
    kept.finder.capacity = f.capacity;
    kept.finder.prevLink = std::move(f.prevLink);
  }
  if (f.head.capacity() * sizeof(std::uint64_t) <= kMaxKeptBytes) {
    kept.finder.head = std::move(f.head);
    kept.finder.epoch = f.epoch;
  }
  for (std::size_t k = 0; k < f.mismatches.size(); ++k) {
    keep(f.mismatches[k], kept.finder.mismatches[k]);
  }
  deflate::DeflateParser::Scratch p = std::move(parser).release();
  for (std::size_t k = 0; k < p.symbols.size(); ++k) {
    keep(p.symbols[k], kept.parser.symbols[k]);
  }
  keep(p.nodes, kept.parser.nodes);
  keep(p.searched, kept.parser.searched);
  keep(p.candidates, kept.parser.candidates);
  deflate::BlockWriter::Scratch w = std::move(writer).release();
  keep(w.pending, kept.writer.pending);
}

void RowDeflater::State::advance(std::size_t n) {
  filled += n;
  if (filled - carried == plan.segmentBytes || consumed + filled == total) {
    processSegment(consumed + filled == total);
  }
}

void RowDeflater::State::finish() {
  writer.finish(total == 0);
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(adler >> static_cast<unsigned>(shift)));
  }
}

void RowDeflater::State::processSegment(bool last) {
  std::uint8_t* const seg = buffer.get() + history;
  adler = checksum::Adler32(adler, seg + carried, filled - carried);
  const deflate::SegmentView view{seg, history, filled, consumed};
  finder.prepare(view);
  deflate::Frequencies freq;
  deflate::BlockCode code;
  std::vector<deflate::Symbol>& chosen = parser.parse(finder, view, freq, code);

  // The segment's end cuts short every match that starts within its last
  // kMaxMatch - 1 bytes: those symbols go back into the next segment, to be
  // parsed again with the rows that follow.
  std::size_t coded = filled;
  if (!last) {
    std::size_t keptSymbols = chosen.size();
    while (keptSymbols > 0) {
      const deflate::Symbol s = chosen[keptSymbols - 1];
      const std::size_t length = s.distance == 0 ? 1 : s.value;
      if (coded - length + kMaxMatch <= filled) {
        break;
      }
      coded -= length;
      --keptSymbols;
    }
    if (keptSymbols < chosen.size()) {
      chosen.resize(keptSymbols);
      freq = deflate::count(chosen);
      code = deflate::ChooseCode(freq);
    }
  }
  if (deflate::storedBits(coded) < code.bits) {
    writer.addStored(seg, coded, last);
  } else {
    writer.addSegment(chosen, freq, code, last);
  }

  // Keep the last window of what was coded, and the bytes not yet coded, for
  // the next segment; after the last there is none.
  consumed += coded;
  if (last) {
    filled = 0;
    carried = 0;
    return;
  }
  const std::size_t keep = std::min(kWindow, history + coded);
  const std::size_t from = history + coded - keep;
  carried = filled - coded;
  std::memmove(buffer.get(), buffer.get() + from, keep + carried);
  finder.slide(from, keep + carried, coded);
  history = keep;
  filled = carried;
}

std::size_t KeptDeflateBytes() {
  std::size_t bytes = kept.capacity + kept.finder.capacity * sizeof(std::uint16_t) +
                      kept.finder.head.capacity() * sizeof(std::uint64_t) +
                      kept.parser.nodes.capacity() * sizeof(deflate::PathNode) +
                      kept.parser.searched.capacity() * sizeof(deflate::DeflateParser::Searched) +
                      kept.parser.candidates.capacity() * sizeof(deflate::Candidate) +
                      kept.writer.pending.capacity() * sizeof(deflate::Symbol);
  for (const std::vector<deflate::MismatchRun>& list : kept.finder.mismatches) {
    bytes += list.capacity() * sizeof(deflate::MismatchRun);
  }
  for (const std::vector<deflate::Symbol>& symbols : kept.parser.symbols) {
    bytes += symbols.capacity() * sizeof(deflate::Symbol);
  }
  return bytes;
}

void ReleaseDeflateMemory() { kept = KeptScratch{}; }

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
    const std::size_t n = std::min(data.size(), state.plan.segmentBytes - (state.filled - state.carried));
    std::memcpy(state.segmentEnd(), data.data(), n);
    data = data.subspan(n);
    state.advance(n);
  }
  state.finish();
}

}  // namespace visagen::renderer
