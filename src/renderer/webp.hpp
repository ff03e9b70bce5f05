// WebP output: the raster of the PNG renderer, encoded losslessly by
// libwebp.
#pragma once

#include <cstdint>
#include <vector>

#include "visagen/result.hpp"

namespace visagen::renderer {

// The largest side a WebP image can have.
inline constexpr std::int64_t kMaxWebPSize = 16383;

// Encodes RGBA rows (four bytes per pixel, rows top to bottom) as a lossless
// WebP file: every pixel decodes to its stored bytes, except that fully
// transparent pixels decode as four zero bytes, as in the PNG. The same
// pixels give the same bytes with the same libwebp. Fails with "WebP size
// must be at most 16383, got N" above kMaxWebPSize, with "WebP has no image
// without pixels" for a side of 0, and with an out-of-memory message when
// the encoding cannot get memory.
Result<std::vector<std::uint8_t>> EncodeWebP(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height);

}  // namespace visagen::renderer
