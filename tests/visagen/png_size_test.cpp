// Our PNG files are held to their size against zlib level 9 on the same
// filtered rows, over every picture of the committed reference up to 200 px
// (the sizes avatars are shown at), plain and anti-aliased apart: a change to
// the encoder that makes the files larger, on average or the worst of them,
// fails here. bench/png_sizes.cpp prints the same figures for
// the whole corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/parallel.hpp"
#include "support/png_decode.hpp"
#include "support/reference.hpp"
#include "visagen/visagen.hpp"

namespace visagen {
namespace {

constexpr std::int64_t kLargestSize = 200;
// Bounds on our bytes over zlib's, summed over the files and for the worst
// file, for the plain pictures and the anti-aliased ones (whose edges of
// blended colours match less well); the figures when this was written are
// beside them.
struct Bounds {
  double mean;
  double worst;
};
constexpr Bounds kPlain = {0.9515, 1.008};  // 0.9505, 1.0070 (USER@EXAMPLE.COM at 64 px in grey)
// The anti-aliased worst is above the percent the plain pictures keep to.
constexpr Bounds kAntiAliased = {0.9315, 1.0345};  // 0.9303, 1.0331 (abc at 16 px on black)

// The ratios of one group of files, and its worst file.
struct Group {
  double ours = 0;
  double zlib = 0;
  double worst = 0;
  std::string worstCase;
  std::size_t files = 0;

  void add(std::size_t oursBytes, std::size_t zlibBytes, const std::string& name) {
    ++files;
    ours += static_cast<double>(oursBytes);
    zlib += static_cast<double>(zlibBytes);
    const double ratio = static_cast<double>(oursBytes) / static_cast<double>(zlibBytes);
    if (ratio > worst) {
      worst = ratio;
      worstCase = name;
    }
  }
  void check(const Bounds& bounds, const char* label) const {
    ASSERT_GT(files, 100U) << label;
    EXPECT_LE(ours / zlib, bounds.mean) << label << ", " << files << " files";
    EXPECT_LE(worst, bounds.worst) << label << ", the worst file: " << worstCase;
  }
};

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
  testing::ParallelFor(cases.size(), std::clamp(std::thread::hardware_concurrency(), 1U, 4U), [&](std::size_t i) {
    const Result<Icon> icon = Generate(cases[i].value, cases[i].size, cases[i].style);
    if (!icon) {
      return;
    }
    const Result<std::vector<std::uint8_t>> png = icon->ToPNG();
    const std::optional<std::size_t> zlib = png ? testing::Zlib9FileSize(*png) : std::nullopt;
    if (zlib) {
      sizes[i] = {true, png->size(), *zlib};
    }
  });

  Group plain;
  Group antiAliased;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = cases[i].valueSpec + " " + std::to_string(cases[i].size) + " " + cases[i].styleSpec;
    ASSERT_TRUE(sizes[i].ok) << name << ": no file, or one that does not read back";
    (cases[i].style.AntiAlias ? antiAliased : plain).add(sizes[i].ours, sizes[i].zlib, name);
  }
  plain.check(kPlain, "plain");
  antiAliased.check(kAntiAliased, "anti-aliased");
}

}  // namespace
}  // namespace visagen
