// The PNG encoder the library had before its own deflate, kept as the
// benchmark's baseline: libpng's writer at zlib level 9.
//
// libpng reports errors by longjmp, so the
// function that calls setjmp holds only trivially destructible locals and
// everything it needs comes in prepared by its caller.
//
// zlib works at level 9. Its match search dominates the time, and on these
// flat-colour rasters it does least, for the smallest files, on rows left
// unfiltered; a row becomes "up" (its difference to the row above) only when
// that is far smaller by libpng's own measure, so that nearly repeated rows
// turn into near-zero rows without breaking the long matches that raw rows
// give. The whole stream goes into one IDAT where it fits a large buffer.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "png_before.hpp"

namespace visagen::bench {
namespace {

enum class RowKind {
  rgba,         // rows as stored
  rgb,          // every pixel opaque: alpha dropped
  rgbaCleared,  // fully transparent pixels written as four zero bytes
};

// A row is filtered "up" only when that costs less than an eighth of leaving it.
constexpr std::uint64_t kUpAdvantage = 8;
// The largest IDAT buffer; larger files are split into chunks of this size.
constexpr std::size_t kMaxIdatBuffer = std::size_t{1} << 20U;

struct Job {
  const std::uint8_t* rgba;
  std::uint32_t width;
  std::uint32_t height;
  RowKind kind;
  std::uint8_t* scratch;  // two output rows, alternately, for the converted kinds
  std::vector<std::uint8_t>* out;
};

std::size_t rowBytes(const Job& job) { return std::size_t{job.kind == RowKind::rgb ? 3U : 4U} * job.width; }

// libpng's measure of a filtered row: its bytes read as signed, absolute values summed.
std::uint64_t magnitude(std::uint8_t v) { return v < 128 ? v : 256U - v; }

std::uint64_t costNone(const std::uint8_t* row, std::size_t n) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sum += magnitude(row[i]);
  }
  return sum;
}

std::uint64_t costUp(const std::uint8_t* row, const std::uint8_t* above, std::size_t n) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sum += magnitude(static_cast<std::uint8_t>(row[i] - above[i]));
  }
  return sum;
}

int chooseFilter(const std::uint8_t* row, const std::uint8_t* above, std::size_t n) {
  return costUp(row, above, n) * kUpAdvantage < costNone(row, n) ? PNG_FILTER_UP : PNG_FILTER_NONE;
}

RowKind classify(const std::uint8_t* rgba, std::size_t pixels) {
  bool opaque = true;
  bool needsClearing = false;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = rgba + 4 * i;
    opaque = opaque && p[3] == 255;
    needsClearing = needsClearing || (p[3] == 0 && (p[0] | p[1] | p[2]) != 0);
  }
  if (opaque) {
    return RowKind::rgb;
  }
  return needsClearing ? RowKind::rgbaCleared : RowKind::rgba;
}

// Row y as it goes into the file.
const std::uint8_t* prepareRow(const Job& job, std::uint32_t y) {
  const std::uint8_t* row = job.rgba + std::size_t{4} * job.width * y;
  if (job.kind == RowKind::rgba) {
    return row;
  }
  std::uint8_t* scratch = job.scratch + (y % 2) * rowBytes(job);
  switch (job.kind) {
    case RowKind::rgba:
      return row;
    case RowKind::rgb:
      for (std::uint32_t x = 0; x < job.width; ++x) {
        std::memcpy(scratch + 3 * std::size_t{x}, row + 4 * std::size_t{x}, 3);
      }
      return scratch;
    case RowKind::rgbaCleared:
      for (std::uint32_t x = 0; x < job.width; ++x) {
        const std::uint8_t* p = row + 4 * std::size_t{x};
        std::uint8_t* q = scratch + 4 * std::size_t{x};
        if (p[3] == 0) {
          std::memset(q, 0, 4);
        } else {
          std::memcpy(q, p, 4);
        }
      }
      return scratch;
  }
  return row;
}

bool append(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t length) noexcept {
  try {
    out.insert(out.end(), data, data + length);
    return true;
  } catch (...) {
    return false;
  }
}

void writeData(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  if (!append(*out, data, length)) {
    png_error(png, "out of memory");
  }
}

void flushData(png_structp /*png*/) {}

[[noreturn]] void onError(png_structp png, png_const_charp /*message*/) { png_longjmp(png, 1); }

void onWarning(png_structp /*png*/, png_const_charp /*message*/) {}

bool writePNG(const Job& job) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
  if (png == nullptr) {
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {  // NOLINT(cert-err52-cpp): libpng's error protocol
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, job.out, writeData, flushData);
  const int colorType = job.kind == RowKind::rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
  png_set_IHDR(png, info, job.width, job.height, 8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  const std::size_t raw = (rowBytes(job) + 1) * job.height;
  png_set_compression_buffer_size(png, std::min(kMaxIdatBuffer, std::max<std::size_t>(8192, raw / 16)));
  // Both filters until the first row is written, so that libpng keeps the
  // row above for "up" (for the first row the two are the same); one chosen
  // filter per row after that.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE | PNG_FILTER_UP);
  png_write_info(png, info);
  const std::uint8_t* above = nullptr;
  for (std::uint32_t y = 0; y < job.height; ++y) {
    const std::uint8_t* row = prepareRow(job, y);
    if (above != nullptr) {
      png_set_filter(png, PNG_FILTER_TYPE_BASE, chooseFilter(row, above, rowBytes(job)));
    }
    png_write_row(png, row);
    above = row;
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool EncodePNGBefore(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                     std::vector<std::uint8_t>& out) {
  if (width == 0 || height == 0) {
    return false;
  }
  Job job{rgba, width, height, classify(rgba, std::size_t{width} * height), nullptr, &out};
  std::vector<std::uint8_t> scratch;
  if (job.kind != RowKind::rgba) {
    try {
      scratch.resize(std::size_t{8} * width);
    } catch (...) {
      return false;
    }
    job.scratch = scratch.data();
  }
  return writePNG(job);
}

}  // namespace visagen::bench
