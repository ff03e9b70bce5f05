// The reference of pictures: for a fixed list of cases (value, size, style)
// the digests of the SVG document and of the PNG's header fields and decoded
// pixels. tests/data/reference.txt holds the lines this code computes; a
// line that changes is a picture that changes for users.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "visagen/visagen.hpp"

namespace visagen::testing {

// PNG digests are taken up to this size; larger cases pin the SVG only.
inline constexpr std::int64_t kReferencePNGLimit = 1024;

struct ReferenceCase {
  // How the value is written in the line: "text:" and the bytes (printable
  // ASCII as it is, "%" and every other byte as %XX), "repeat:N:" and a unit
  // repeated N times, or a kind and its text form ("int8:-128",
  // "double:1e+06", "absent").
  std::string valueSpec;
  std::string value;  // the text whose picture is drawn
  // ComputeHash of the value as its own kind; for a text, of the text.
  std::string hash;
  std::int64_t size = 0;
  std::string styleSpec;  // "-" for the default style
  Style style;
  // A comment line that goes before the case's line in the file.
  std::string note;
};

// Every case, in the order of the reference file.
std::vector<ReferenceCase> ReferenceCases();

// The reference's digest of a picture's pixels: SHA-1, in hex, of the data
// of its PNG's IHDR chunk and of its RGBA pixels.
std::string PixelDigest(const std::array<std::uint8_t, 13>& header, const std::vector<std::uint8_t>& rgba);

// The reference line of one case:
//   VALUE SIZE STYLE HASH svg:SHA1 png:SHA1
// with png:- above kReferencePNGLimit. A failure to generate or export
// shows in place of the digests, so that it differs from the reference.
// `withPNGBytes` appends " bytes:SHA1" of the PNG file itself, which is no
// part of the reference.
std::string ReferenceLine(const ReferenceCase& c, bool withPNGBytes = false);

// The lines of all cases, computed on `threads` threads, in case order.
std::vector<std::string> ReferenceLines(const std::vector<ReferenceCase>& cases, unsigned threads,
                                        bool withPNGBytes = false);

// The comment lines that open the reference file.
std::string ReferenceHeader();

}  // namespace visagen::testing
