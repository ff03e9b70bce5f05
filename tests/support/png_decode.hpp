// Reads PNG files back in tests, through libpng and zlib, independently of
// the encoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace visagen::testing {

struct DecodedPNG {
  bool ok = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colorType = -1;                     // from IHDR
  int bitDepth = -1;                      // from IHDR
  std::array<std::uint8_t, 13> header{};  // the IHDR chunk's data as written
  std::vector<std::string> chunks;        // chunk types in file order
  std::vector<std::uint8_t> idat;         // the data of every IDAT chunk, joined
  std::vector<std::uint8_t> rgba;         // 4 bytes per pixel; opaque alpha added for RGB files
};

DecodedPNG DecodePNG(const std::vector<std::uint8_t>& file);

// The bytes a zlib stream holds, through zlib's inflate; nothing when the
// stream is broken, or has bytes after its end.
std::optional<std::vector<std::uint8_t>> Inflate(const std::vector<std::uint8_t>& stream);

// The size `file` would have with the same filtered rows compressed by
// zlib's compress2 at level 9 in place of its IDAT data; nothing for a file
// that does not read back.
std::optional<std::size_t> Zlib9FileSize(const std::vector<std::uint8_t>& file);

// The pixel bytes of `height` filtered rows of `rowBytes` bytes each (a
// filter byte before each row), for the filters our encoder uses, none and
// up; nothing for a row of any other filter or a wrong length.
std::optional<std::vector<std::uint8_t>> UnfilterNoneOrUp(const std::vector<std::uint8_t>& rows, std::size_t rowBytes,
                                                          std::size_t height);

}  // namespace visagen::testing
