// A zlib stream (RFC 1950 around RFC 1951 deflate) made for the rows of
// flat-colour rasters, where nearly every match lies one pixel back, one row
// back, or one row and one pixel back either way, and runs are long.
//
// The rows are compressed in segments of whole rows (about 256 KiB), each
// parsed lazily, like zlib's strongest level, and then as a shortest path
// under the bit costs of the lazy parse's symbols; streams of more than
// 1.25 MiB get a second path under flatter costs, and small ones (up to
// 32 KiB) a harder search: one byte back, and, where the file is of a hundred
// bytes or less, literals at colour edges. The smallest parse is kept.
// Matches come from those fixed distances and from a shallow hash chain that
// holds no position inside a run of pixels: a match that starts in a run is looked up
// at the run's end. Symbols that start in the last 257 bytes of a segment are
// parsed again with the next one, so that no match is cut short by its end.
// Up to 16 segments at a time are cut into the dynamic-Huffman blocks (with
// code lengths of at most 15 bits) of least total size; a segment that does
// not compress goes out as stored blocks.
//
// Every choice is made with integer arithmetic in a fixed order, so the same
// rows give the same bytes on every compiler and platform. Memory: the rows
// of one segment and the 32 KiB window before it, plus tables proportional
// to the runs found in them; nothing grows with the whole stream but the
// output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace visagen::renderer {

// The longest stream: positions are counted in 32 bits.
inline constexpr std::size_t kMaxDeflateBytes = 0xFFFF0000U;

class RowDeflater {
 public:
  // rowCount rows of rowBytes bytes each (a PNG row's filter byte included),
  // at most kMaxDeflateBytes in all, will follow; pixelBytes is the distance
  // from a pixel to the next. The stream is appended to `out`. Throws
  // std::bad_alloc when memory runs out, here and in every call below.
  RowDeflater(std::size_t rowBytes, std::size_t pixelBytes, std::size_t rowCount, std::vector<std::uint8_t>& out);
  RowDeflater(const RowDeflater&) = delete;
  RowDeflater& operator=(const RowDeflater&) = delete;
  ~RowDeflater();

  // Where the next row goes: rowBytes bytes to fill before Push.
  [[nodiscard]] std::uint8_t* Row();
  void Push();
  // After the last row: ends the stream with its Adler-32 checksum.
  void Finish();

 private:
  friend void DeflateRows(std::span<const std::uint8_t> data, std::size_t rowBytes, std::size_t pixelBytes,
                          std::vector<std::uint8_t>& out);
  struct State;
  std::unique_ptr<State> state_;
};

// The encoder's memory that this thread keeps for its next stream, in bytes,
// and its release.
std::size_t KeptDeflateBytes();
void ReleaseDeflateMemory();

// The zlib stream of `data` (at most kMaxDeflateBytes), cut into rows of
// rowBytes (the last row may be shorter), appended to `out`. Throws
// std::bad_alloc when memory runs out.
void DeflateRows(std::span<const std::uint8_t> data, std::size_t rowBytes, std::size_t pixelBytes,
                 std::vector<std::uint8_t>& out);

}  // namespace visagen::renderer
