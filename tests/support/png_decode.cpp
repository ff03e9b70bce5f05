/*
 * Takes PNG files apart for checks on both their pixels and their encoding. DecodePNG walks the
 * chunks by hand for names, header and compressed data, then lets libpng decode the pixels.
 * Inflate unpacks the collected data into filtered rows, which UnfilterNoneOrUp can turn back into
 * plain bytes. Zlib9FileSize joins the first two to work out the file's size had zlib compressed
 * the same rows at level 9.
 */
#include "support/png_decode.hpp"

#include <png.h>
#include <zlib.h>

#include <cstring>

namespace visagen::testing {
namespace {

std::uint32_t bigEndian(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24U) | (std::uint32_t{p[1]} << 16U) | (std::uint32_t{p[2]} << 8U) | p[3];
}

}  // namespace

DecodedPNG DecodePNG(const std::vector<std::uint8_t>& file) {
  DecodedPNG result;
  static constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
    return result;
  }
  // A chunk is 12 bytes besides its data: length, type and checksum. IHDR at 8 with 13 data bytes
  // puts the next chunk at 33.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = bigEndian(&file[at]);
    result.chunks.emplace_back(reinterpret_cast<const char*>(&file[at + 4]), 4);
    // Data that would run past the end of the file is left out, though the chunk's name stays in
    // the list.
    if (result.chunks.back() == "IDAT" && at + 12 + std::size_t{length} <= file.size()) {
      result.idat.insert(result.idat.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                         file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    }
    if (result.chunks.back() == "IHDR" && length >= 13 && at + 8 + 13 <= file.size()) {
      std::memcpy(result.header.data(), &file[at + 8], result.header.size());
      result.bitDepth = file[at + 16];
      result.colorType = file[at + 17];
    }
    at += 12 + std::size_t{length};
  }

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // On failure the chunks found so far are still returned, with ok left false.
  if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0) {
    return result;
  }
  image.format = PNG_FORMAT_RGBA;
  result.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, result.rgba.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return result;
  }
  result.width = image.width;
  result.height = image.height;
  result.ok = true;
  return result;
}

std::optional<std::vector<std::uint8_t>> Inflate(const std::vector<std::uint8_t>& stream) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> chunk(1 << 16);
  z.next_in = const_cast<Bytef*>(stream.data());  // zlib's interface is not const
  z.avail_in = static_cast<uInt>(stream.size());
  int status = Z_OK;
  // Ends on any status but Z_OK. Truncated input runs out of progress and gives an error status,
  // so the loop ends there too.
  while (status == Z_OK) {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
  }
  // Bytes left after the end of the stream count as a failure, as does a stream that stops early.
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::size_t> Zlib9FileSize(const std::vector<std::uint8_t>& file) {
  const DecodedPNG decoded = DecodePNG(file);
  const std::optional<std::vector<std::uint8_t>> rows = Inflate(decoded.idat);
  if (!decoded.ok || !rows) {
    return std::nullopt;
  }
  uLongf length = compressBound(static_cast<uLong>(rows->size()));
  std::vector<std::uint8_t> z(length);
  // length goes in as the buffer's capacity and comes back as the compressed size.
  if (compress2(z.data(), &length, rows->data(), static_cast<uLong>(rows->size()), 9) != Z_OK) {
    return std::nullopt;
  }
  // Only the IDAT data is exchanged; chunk framing stays as it is. A 1000-byte file with 600 such
  // bytes that recompress to 550 gives 950.
  return file.size() - decoded.idat.size() + length;
}

std::optional<std::vector<std::uint8_t>> UnfilterNoneOrUp(const std::vector<std::uint8_t>& rows, std::size_t rowBytes,
                                                          std::size_t height) {
  // Each row has one filter byte in front: two rows of 4 bytes take 10.
  if (rows.size() != (rowBytes + 1) * height) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> pixels;
  pixels.reserve(rowBytes * height);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = rows.data() + y * (rowBytes + 1);
    if (row[0] != 0 && row[0] != 2) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < rowBytes; ++i) {
      // The first row has nothing above it and adds 0. Sums wrap at 256, as PNG filtering
      // requires: 10 stored under 250 gives 4.
      const std::uint8_t above = y > 0 && row[0] == 2 ? pixels[(y - 1) * rowBytes + i] : 0;
      pixels.push_back(static_cast<std::uint8_t>(row[1 + i] + above));
    }
  }
  return pixels;
}

}  // namespace visagen::testing
