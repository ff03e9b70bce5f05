// Lossless WebP through libwebp's advanced interface, with fixed settings so
// that the same pixels always give the same file.
#include "renderer/webp.hpp"

#if VISAGEN_WEBP
#include <webp/encode.h>
#endif

#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>

#include "numeric/number_format.hpp"
#include "renderer/png.hpp"

namespace visagen::renderer {
#if VISAGEN_WEBP
namespace {

static_assert(kMaxWebPSize == WEBP_MAX_DIMENSION);
static_assert(kMaxWebPSize < kMaxRasterSize);

// Lossless effort. On these pictures (a few colours, long runs) method 2 at
// quality 50 gives the files of libwebp's default (method 4, quality 75)
// within a per cent, in less time; method 6 saves a fifth more bytes at
// fifty times the time. Measured with bench/webp_sizes.cpp and
// BM_GenerateToWebP.
constexpr int kMethod = 2;
constexpr float kQuality = 50;

// The encoder's output, appended to a vector; a failed allocation is
// reported to libwebp (which then stops) instead of thrown through C.
struct Output {
  std::vector<std::uint8_t> bytes;
  bool outOfMemory = false;
};

int write(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
  auto* output = static_cast<Output*>(picture->custom_ptr);
  try {
    output->bytes.insert(output->bytes.end(), data, data + size);
    return 1;
  } catch (const std::bad_alloc&) {
    output->outOfMemory = true;
    return 0;
  }
}

class Picture {
 public:
  Picture() = default;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  ~Picture() { WebPPictureFree(&picture_); }
  bool init() { return WebPPictureInit(&picture_) != 0; }
  WebPPicture* get() { return &picture_; }

 private:
  WebPPicture picture_{};
};

// Our bytes R, G, B, A into libwebp's 0xAARRGGBB words, with fully
// transparent pixels cleared as the PNG writes them. Exact mode then keeps
// every pixel as given.
void importPixels(const std::uint8_t* rgba, WebPPicture& picture) {
  const auto width = static_cast<std::size_t>(picture.width);
  for (std::size_t y = 0; y < static_cast<std::size_t>(picture.height); ++y) {
    const std::uint8_t* in = rgba + 4 * width * y;
    std::uint32_t* out = picture.argb + static_cast<std::size_t>(picture.argb_stride) * y;
    for (std::size_t x = 0; x < width; ++x, in += 4) {
      const std::uint32_t alpha = in[3];
      const std::uint32_t pixel =
          (alpha << 24U) | (std::uint32_t{in[0]} << 16U) | (std::uint32_t{in[1]} << 8U) | std::uint32_t{in[2]};
      out[x] = alpha == 0 ? 0 : pixel;
    }
  }
}

Error outOfMemory() { return Error("out of memory encoding the WebP"); }

}  // namespace

#endif

Result<std::vector<std::uint8_t>> EncodeWebP(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
  for (const std::uint32_t side : {width, height}) {
    if (side > kMaxWebPSize) {
      return Error("WebP size must be at most " + numeric::FormatInt(kMaxWebPSize) + ", got " +
                   numeric::FormatInt(side));
    }
    if (side == 0) {
      return Error("WebP has no image without pixels");
    }
  }
#if VISAGEN_WEBP
  WebPConfig config;
  if (WebPConfigInit(&config) == 0) {
    return Error("WebP encoding failed: libwebp's interface version differs from its header's");
  }
  config.lossless = 1;
  config.exact = 1;
  config.method = kMethod;
  config.quality = kQuality;
  config.thread_level = 0;  // one thread: the caller decides about threads
  Picture picture;
  if (!picture.init()) {
    return Error("WebP encoding failed: libwebp's interface version differs from its header's");
  }
  WebPPicture& p = *picture.get();
  p.use_argb = 1;
  p.width = static_cast<int>(width);
  p.height = static_cast<int>(height);
  if (WebPPictureAlloc(&p) == 0) {
    return outOfMemory();
  }
  importPixels(rgba, p);
  Output output;
  p.writer = write;
  p.custom_ptr = &output;
  if (WebPEncode(&config, &p) == 0) {
    if (output.outOfMemory || p.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ||
        p.error_code == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY) {
      return outOfMemory();
    }
    return Error("WebP encoding failed: libwebp error " + numeric::FormatInt(static_cast<int>(p.error_code)));
  }
  return std::move(output.bytes);
#else
  (void)rgba;
  return Error("this build of visagen has no WebP encoder: it was built without libwebp");
#endif
}

Result<std::vector<std::uint8_t>> PNGRenderer::ToWebP() const {
  if (antialias_) {
    const std::unique_lock lock(mu_);
    composite();
  }
  const std::shared_lock lock(mu_);
  const auto side = static_cast<std::uint32_t>(img_.width());
  return EncodeWebP(img_.bytes(), side, side);
}

}  // namespace visagen::renderer
