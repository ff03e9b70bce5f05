// Our PNG files are held to their size against zlib level 9 on the same
// filtered rows, over every picture of the committed reference up to 200 px
// (the sizes avatars are shown at): a change to the encoder that makes the
// files larger, on average or any one of them beyond a tenth of a percent
// over zlib's, fails here. bench/png_sizes.cpp prints the same figures for
// the whole corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/png_decode.hpp"
#include "support/reference.hpp"
#include "visagen/visagen.hpp"

namespace visagen {
namespace {

constexpr std::int64_t kLargestSize = 200;
// Our bytes over zlib's, summed over the files: 0.9486 when this was written.
constexpr double kMaxMeanRatio = 0.9495;
// The worst single file: 1.0000 when this was written (a 32-px picture).
constexpr double kMaxFileRatio = 1.001;

struct Sizes {
  bool ok = false;
  std::size_t ours = 0;
  std::size_t zlib = 0;
};

TEST(PNGSize, ReferencePicturesStayBelowZlib9) {
  std::vector<testing::ReferenceCase> cases;
  for (testing::ReferenceCase& c : testing::ReferenceCases()) {
    if (c.size >= 1 && c.size <= kLargestSize) {
      cases.push_back(std::move(c));
    }
  }
  ASSERT_GT(cases.size(), 500U);
  std::vector<Sizes> sizes(cases.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < cases.size(); i = next++) {
      const Result<Icon> icon = Generate(cases[i].value, cases[i].size, cases[i].style);
      if (!icon) {
        continue;
      }
      const Result<std::vector<std::uint8_t>> png = icon->ToPNG();
      const std::optional<std::size_t> zlib = png ? testing::Zlib9FileSize(*png) : std::nullopt;
      if (zlib) {
        sizes[i] = {true, png->size(), *zlib};
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < std::clamp(std::thread::hardware_concurrency(), 1U, 4U); ++t) {
    threads.emplace_back(work);
  }
  work();
  for (std::thread& t : threads) {
    t.join();
  }

  double ours = 0;
  double zlib = 0;
  double worst = 0;
  std::string worstCase;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = cases[i].valueSpec + " " + std::to_string(cases[i].size) + " " + cases[i].styleSpec;
    ASSERT_TRUE(sizes[i].ok) << name << ": no file, or one that does not read back";
    ours += static_cast<double>(sizes[i].ours);
    zlib += static_cast<double>(sizes[i].zlib);
    const double ratio = static_cast<double>(sizes[i].ours) / static_cast<double>(sizes[i].zlib);
    if (ratio > worst) {
      worst = ratio;
      worstCase = name;
    }
  }
  EXPECT_LE(ours / zlib, kMaxMeanRatio) << cases.size() << " files";
  EXPECT_LE(worst, kMaxFileRatio) << "the worst file: " << worstCase;
}

}  // namespace
}  // namespace visagen
