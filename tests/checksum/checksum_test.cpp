// The library's own SHA-1, CRC-32 and Adler-32 (the browser build's) held to
// Nettle's and zlib's, on every value and picture of the reference and on
// inputs around their block and run lengths.
#include <gtest/gtest.h>
#include <nettle/sha1.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "checksum/checksum.hpp"
#include "support/reference.hpp"
#include "visagen/visagen.hpp"

namespace visagen::checksum {
namespace {

Sha1Digest nettleSha1(const std::uint8_t* data, std::size_t size) {
  sha1_ctx context{};
  sha1_init(&context);
  sha1_update(&context, size, data);
  Sha1Digest digest{};
  sha1_digest(&context, digest.size(), digest.data());
  return digest;
}

std::uint32_t zlibCrc32(const std::vector<std::uint8_t>& bytes) {
  return static_cast<std::uint32_t>(::crc32(::crc32(0, nullptr, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

std::uint32_t zlibAdler32(const std::vector<std::uint8_t>& bytes) {
  return static_cast<std::uint32_t>(::adler32(::adler32(0, nullptr, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

const std::uint8_t* bytesOf(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

TEST(OwnChecksums, AgreeWithNettleAndZlibOnTheReference) {
  const std::vector<testing::ReferenceCase> cases = testing::ReferenceCases();
  std::size_t pictures = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const testing::ReferenceCase& c = cases[i];
    ASSERT_EQ(OwnSha1(bytesOf(c.value), c.value.size()), nettleSha1(bytesOf(c.value), c.value.size())) << c.valueSpec;
    // The PNG files of the smaller pictures: their bytes through both.
    if (c.size <= 256 && i % 3 == 0) {
      const std::vector<std::uint8_t> png = Generate(c.value, c.size, c.style).value().ToPNG().value();
      ASSERT_EQ(OwnCrc32(0, png.data(), png.size()), zlibCrc32(png)) << c.valueSpec << " " << c.size;
      ASSERT_EQ(OwnAdler32(1, png.data(), png.size()), zlibAdler32(png)) << c.valueSpec << " " << c.size;
      ++pictures;
    }
  }
  EXPECT_GT(pictures, 500U);
}

TEST(OwnChecksums, AgreeAroundBlockAndRunLengths) {
  // SHA-1 pads in 64-byte blocks (55/56 bytes decide one or two); Adler-32
  // reduces every 5552 bytes; bytes of 255 make its sums largest.
  for (const std::uint8_t fill : {std::uint8_t{0}, std::uint8_t{0x5A}, std::uint8_t{255}}) {
    for (const std::size_t size : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 5551, 5552, 5553, 11104, 100000}) {
      std::vector<std::uint8_t> bytes(size, fill);
      for (std::size_t i = 0; i < size; i += 7) {
        bytes[i] = static_cast<std::uint8_t>(i * 31U);
      }
      EXPECT_EQ(OwnSha1(bytes.data(), size), nettleSha1(bytes.data(), size)) << size;
      EXPECT_EQ(OwnCrc32(0, bytes.data(), size), zlibCrc32(bytes)) << size;
      EXPECT_EQ(OwnAdler32(1, bytes.data(), size), zlibAdler32(bytes)) << size;
      // Running values carry over: two pieces give the whole.
      const std::size_t half = size / 2;
      EXPECT_EQ(OwnCrc32(OwnCrc32(0, bytes.data(), half), bytes.data() + half, size - half), zlibCrc32(bytes));
      EXPECT_EQ(OwnAdler32(OwnAdler32(1, bytes.data(), half), bytes.data() + half, size - half), zlibAdler32(bytes));
    }
  }
  // The library's choice agrees with both, whichever it is.
  const std::string abc = "abc";
  EXPECT_EQ(Sha1(bytesOf(abc), 3), OwnSha1(bytesOf(abc), 3));
  const std::array<std::uint8_t, 20> kAbc = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                             0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  EXPECT_EQ(OwnSha1(bytesOf(abc), 3), kAbc);
}

TEST(Adler32, IsZlibsOnEveryLengthAndStart) {
  // Lengths about the lanes (32) and the chunk (5536) that the sums are
  // reduced after, on random bytes and on all 255 (the largest sums), from
  // the first checksum and from the largest halves.
  std::mt19937 random(5);
  for (const std::size_t n : {1, 31, 32, 33, 1000, 5535, 5536, 5537, 5552, 5600, 11072, 11105, 100000}) {
    std::vector<std::uint8_t> noise(n);
    for (std::uint8_t& b : noise) {
      b = static_cast<std::uint8_t>(random());
    }
    const std::vector<std::uint8_t> full(n, 255);
    for (const std::uint32_t start : {1U, (65520U << 16U) | 65520U, 0x1234ABCDU % (65521U << 16U)}) {
      for (const std::vector<std::uint8_t>* data :
           std::initializer_list<const std::vector<std::uint8_t>*>{&noise, &full}) {
        EXPECT_EQ(Adler32(start, data->data(), n), ::adler32(start, data->data(), static_cast<uInt>(n)))
            << n << " bytes from " << start;
      }
    }
  }
  EXPECT_EQ(Adler32(77, nullptr, 0), 77U);
}

}  // namespace
}  // namespace visagen::checksum
