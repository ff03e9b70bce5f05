// PNG encoding with libpng. libpng reports errors by longjmp, so the
// function that calls setjmp holds only trivially destructible locals and
// everything it needs comes in prepared by its caller.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "renderer/png.hpp"

namespace visagen::renderer {
namespace {

enum class RowKind {
  rgba,         // rows as stored
  rgb,          // every pixel opaque: alpha dropped
  rgbaCleared,  // fully transparent pixels written as four zero bytes
};

struct Job {
  const std::uint8_t* rgba;
  std::uint32_t width;
  std::uint32_t height;
  RowKind kind;
  std::uint8_t* scratch;  // one output row, for the converted kinds
  std::vector<std::uint8_t>* out;
};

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

const std::uint8_t* prepareRow(const Job& job, std::uint32_t y) {
  const std::uint8_t* row = job.rgba + std::size_t{4} * job.width * y;
  switch (job.kind) {
    case RowKind::rgba:
      return row;
    case RowKind::rgb:
      for (std::uint32_t x = 0; x < job.width; ++x) {
        std::memcpy(job.scratch + 3 * std::size_t{x}, row + 4 * std::size_t{x}, 3);
      }
      return job.scratch;
    case RowKind::rgbaCleared:
      for (std::uint32_t x = 0; x < job.width; ++x) {
        const std::uint8_t* p = row + 4 * std::size_t{x};
        std::uint8_t* q = job.scratch + 4 * std::size_t{x};
        if (p[3] == 0) {
          std::memset(q, 0, 4);
        } else {
          std::memcpy(q, p, 4);
        }
      }
      return job.scratch;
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
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < job.height; ++y) {
    png_write_row(png, prepareRow(job, y));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool EncodePNG(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& out) {
  if (width == 0 || height == 0) {
    return false;
  }
  Job job{rgba, width, height, classify(rgba, std::size_t{width} * height), nullptr, &out};
  std::vector<std::uint8_t> scratch;
  if (job.kind != RowKind::rgba) {
    try {
      scratch.resize(std::size_t{4} * width);
    } catch (...) {
      return false;
    }
    job.scratch = scratch.data();
  }
  return writePNG(job);
}

}  // namespace visagen::renderer
