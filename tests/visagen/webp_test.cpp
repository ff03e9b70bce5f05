// ToWebP: lossless WebP of the PNG's raster, read back by libwebp's own
// decoder and held to the PNG's pixels and to the pinned reference.
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "renderer/png.hpp"
#include "renderer/webp.hpp"
#include "support/parallel.hpp"
#include "support/png_decode.hpp"
#include "support/reference.hpp"
#include "visagen/visagen.hpp"

namespace visagen {
namespace {

struct DecodedWebP {
  bool ok = false;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

DecodedWebP decodeWebP(const std::vector<std::uint8_t>& file) {
  DecodedWebP result;
  std::uint8_t* pixels = WebPDecodeRGBA(file.data(), file.size(), &result.width, &result.height);
  if (pixels == nullptr) {
    return result;
  }
  const std::unique_ptr<std::uint8_t, void (*)(void*)> owned(pixels, WebPFree);
  const std::size_t size =
      std::size_t{4} * static_cast<std::size_t>(result.width) * static_cast<std::size_t>(result.height);
  result.rgba.assign(pixels, pixels + size);
  result.ok = true;
  return result;
}

// The reference's pixel digest, taken of the WebP instead of the PNG: of
// the IHDR fields that the PNG of these pixels has (its colour type follows
// from the alpha bytes) and of the RGBA pixels.
std::string pixelDigest(int width, int height, const std::vector<std::uint8_t>& rgba) {
  bool opaque = true;
  for (std::size_t i = 3; i < rgba.size(); i += 4) {
    opaque = opaque && rgba[i] == 255;
  }
  std::array<std::uint8_t, 13> header = {0, 0, 0, 0, 0, 0, 0, 0, 8, static_cast<std::uint8_t>(opaque ? 2 : 6), 0, 0, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    const unsigned shift = 24U - 8U * static_cast<unsigned>(i);
    header[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(width) >> shift);
    header[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(height) >> shift);
  }
  return testing::PixelDigest(header, rgba);
}

// The field "png:DIGEST" of each line of the reference file, in order.
std::vector<std::string> pinnedPixelDigests() {
  std::ifstream in(VISAGEN_REFERENCE_FILE);
  std::vector<std::string> digests;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.front() == '#') {
      continue;
    }
    const std::size_t at = line.rfind(" png:");
    digests.push_back(at == std::string::npos ? std::string() : line.substr(at + 5));
  }
  return digests;
}

// As in the reference test: sanitized builds check every seventh case.
constexpr std::size_t kStride = VISAGEN_SANITIZED ? 7 : 1;

TEST(WebP, EveryReferencePictureDecodesToThePinnedPixels) {
  const std::vector<std::string> pinned = pinnedPixelDigests();
  const std::vector<testing::ReferenceCase> cases = testing::ReferenceCases();
  ASSERT_EQ(cases.size(), pinned.size()) << "cases in the code and lines in " << VISAGEN_REFERENCE_FILE;
  std::vector<std::string> now(cases.size());
  std::atomic<std::size_t> checked{0};
  const std::size_t sampled = (cases.size() + kStride - 1) / kStride;
  testing::ParallelFor(sampled, std::max(1U, std::thread::hardware_concurrency()), [&](std::size_t k) {
    const std::size_t i = k * kStride;
    if (pinned[i] == "-") {
      return;  // no pixels pinned above the reference's PNG limit
    }
    const Result<Icon> icon = Generate(cases[i].value, cases[i].size, cases[i].style);
    const Result<std::vector<std::uint8_t>> webp =
        icon ? icon->ToWebP() : Result<std::vector<std::uint8_t>>(icon.error());
    if (!webp) {
      now[i] = "error:" + webp.error().message();
      return;
    }
    const DecodedWebP decoded = decodeWebP(*webp);
    now[i] = decoded.ok ? pixelDigest(decoded.width, decoded.height, decoded.rgba) : "undecodable";
    ++checked;
  });
  std::size_t differ = 0;
  for (std::size_t i = 0; i < cases.size(); i += kStride) {
    if (pinned[i] != "-" && now[i] != pinned[i] && ++differ <= 20) {
      ADD_FAILURE() << "case " << i + 1 << " (" << cases[i].valueSpec << " " << cases[i].size << " "
                    << cases[i].styleSpec << "): pinned pixels " << pinned[i] << ", WebP " << now[i];
    }
  }
  EXPECT_EQ(differ, 0U);
  EXPECT_GT(checked.load(), cases.size() / kStride / 2) << "most cases have pinned pixels";
}

// The same pixels as the PNG, byte for byte, for pictures with every kind of
// pixel: opaque, transparent, translucent backgrounds, holes cut out of them,
// and the anti-aliased raster's blended edges.
TEST(WebP, DecodesToThePixelsOfThePNG) {
  Style translucent;
  translucent.Background = RGBA{255, 0, 0, 128};
  Style clear;
  clear.Background = RGBA{18, 52, 86, 0};
  Style opaque;
  opaque.Background = RGBA{250, 250, 250, 255};
  Style smooth;
  smooth.AntiAlias = true;
  Style smoothOverTranslucent = translucent;
  smoothOverTranslucent.AntiAlias = true;
  const Style* styles[] = {nullptr, &translucent, &clear, &opaque, &smooth, &smoothOverTranslucent};
  for (const Style* style : styles) {
    for (const char* value : {"abc", "alice", "user@example.com"}) {
      for (const std::int64_t size : {1, 2, 17, 64, 200}) {
        const Icon icon = (style != nullptr ? Generate(value, size, *style) : Generate(value, size)).value();
        const testing::DecodedPNG png = testing::DecodePNG(icon.ToPNG().value());
        const DecodedWebP webp = decodeWebP(icon.ToWebP().value());
        ASSERT_TRUE(png.ok && webp.ok) << value << " " << size;
        EXPECT_EQ(webp.width, size);
        EXPECT_EQ(webp.height, size);
        EXPECT_EQ(webp.rgba, png.rgba) << value << " " << size;
      }
    }
  }
}

TEST(WebP, IsALosslessWebPFileWithStableBytes) {
  const Icon icon = Generate("alice", 200).value();
  const std::vector<std::uint8_t> file = icon.ToWebP().value();
  ASSERT_GT(file.size(), 20U);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WEBPVP8L");  // lossless, no extended header
  const std::uint32_t riffSize = file[4] | (file[5] << 8U) | (file[6] << 16U) | (std::uint32_t{file[7]} << 24U);
  EXPECT_EQ(riffSize + 8, file.size());
  WebPBitstreamFeatures features{};
  ASSERT_EQ(WebPGetFeatures(file.data(), file.size(), &features), VP8_STATUS_OK);
  EXPECT_EQ(features.format, 2);  // lossless
  EXPECT_EQ(icon.ToWebP().value(), file);
  EXPECT_EQ(Generate("alice", 200).value().ToWebP().value(), file);
  EXPECT_NE(Generate("bob", 200).value().ToWebP().value(), file);
}

TEST(WebP, DefaultHandleExportsNothing) {
  const Result<std::vector<std::uint8_t>> none = Icon().ToWebP();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(WebP, RefusesSizesAboveItsLimitWithoutDrawing) {
  EXPECT_EQ(kMaxWebPSize, 16383);
  for (const std::int64_t size : {kMaxWebPSize + 1, kMaxPNGSize + 1, std::int64_t{123456789}, kMaxSize}) {
    const Result<std::vector<std::uint8_t>> webp = Generate("x", size).value().ToWebP();
    ASSERT_FALSE(webp) << size;
    EXPECT_EQ(webp.error().message(), "WebP size must be at most 16383, got " + std::to_string(size));
  }
  // The encoder holds the limit too, and refuses an image without pixels.
  const std::vector<std::uint8_t> pixel(4, 0);
  EXPECT_EQ(renderer::EncodeWebP(pixel.data(), 16384, 1).error().message(),
            "WebP size must be at most 16383, got 16384");
  EXPECT_EQ(renderer::EncodeWebP(pixel.data(), 1, 16384).error().message(),
            "WebP size must be at most 16383, got 16384");
  EXPECT_EQ(renderer::EncodeWebP(pixel.data(), 0, 1).error().message(), "WebP has no image without pixels");
  EXPECT_EQ(renderer::NewPNGRenderer(0).value()->ToWebP().error().message(), "WebP has no image without pixels");
}

TEST(WebP, KeepsTheColourOfTranslucentPixelsAndClearsTransparentOnes) {
  // Unpremultiplied bytes as the raster stores them; alpha 0 decodes as zeros.
  const std::vector<std::uint8_t> rgba = {74, 139, 209, 128, 255, 255, 255, 0, 1, 2, 3, 1, 9, 8, 7, 255};
  const DecodedWebP decoded = decodeWebP(renderer::EncodeWebP(rgba.data(), 2, 2).value());
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.rgba, (std::vector<std::uint8_t>{74, 139, 209, 128, 0, 0, 0, 0, 1, 2, 3, 1, 9, 8, 7, 255}));
}

TEST(WebP, SizeOneIsOnePixel) {
  const Icon icon = Generate("abc", 1).value();
  const DecodedWebP webp = decodeWebP(icon.ToWebP().value());
  ASSERT_TRUE(webp.ok);
  EXPECT_EQ(webp.width, 1);
  EXPECT_EQ(webp.rgba, testing::DecodePNG(icon.ToPNG().value()).rgba);
}

#if !VISAGEN_SANITIZED
// Gigabytes of raster and decoded pixels: not under the sanitizers' shadow memory.
TEST(WebP, ExportsTheLargestSize) {
  const Icon icon = Generate("x", kMaxWebPSize).value();
  const Result<std::vector<std::uint8_t>> webp = icon.ToWebP();
  ASSERT_TRUE(webp) << webp.error().message();
  WebPBitstreamFeatures features{};
  ASSERT_EQ(WebPGetFeatures(webp->data(), webp->size(), &features), VP8_STATUS_OK);
  EXPECT_EQ(features.width, kMaxWebPSize);
  EXPECT_EQ(features.height, kMaxWebPSize);
  // The same pixels as the PNG of this size, one image in memory at a time.
  std::string webpPixels;
  {
    const DecodedWebP decoded = decodeWebP(*webp);
    ASSERT_TRUE(decoded.ok);
    webpPixels = pixelDigest(decoded.width, decoded.height, decoded.rgba);
  }
  const testing::DecodedPNG png = testing::DecodePNG(icon.ToPNG().value());
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(webpPixels, pixelDigest(kMaxWebPSize, kMaxWebPSize, png.rgba));
}
#endif

}  // namespace
}  // namespace visagen
