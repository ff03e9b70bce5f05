#include "visagen/svg_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/generator.hpp"
#include "renderer/svg.hpp"
#include "visagen/export.hpp"
#include "visagen/visagen.hpp"

namespace visagen {
namespace {

// The document drawn the long way: the whole description, every number
// formatted by the SVG renderer.
std::string drawn(const std::string& value, std::int64_t size, const engine::ColorConfig& config) {
  const engine::Generator generator = engine::NewGenerator(config);
  const engine::IconRef icon = generator.generateUncached(ComputeHash(value), static_cast<double>(size)).value();
  renderer::SVGRenderer svg = renderer::NewSVGRenderer(size);
  detail::drawIcon(*icon, svg);
  return svg.ToSVG();
}

// Each size three times in a row (drawn for the document alone, then into
// a new table, then from it), over more sizes than a thread keeps, and all
// of it twice, so that tables are reused for other sizes: every document is
// the one drawn the long way.
TEST(GroupPaths, DocumentsFromTheTablesAreTheDrawnOnes) {
  std::vector<std::int64_t> sizes;
  for (std::int64_t size = 1; size <= 3 * static_cast<std::int64_t>(detail::kMaxSizesPerThread); ++size) {
    sizes.push_back(size * 7);
  }
  sizes.push_back(kMaxSize);
  int n = 0;
  for (int round = 0; round < 2; ++round) {
    for (const std::int64_t size : sizes) {
      for (int repeat = 0; repeat < 3; ++repeat) {
        const std::string value = "paths-" + std::to_string(n++);
        ASSERT_EQ(Generate(value, size)->ToSVG().value(), drawn(value, size, engine::DefaultColorConfig()))
            << value << " " << size << " " << repeat;
      }
    }
  }
  // A style's padding makes other outlines at the same size.
  Style padded;
  padded.IconPadding = 0.3;
  engine::ColorConfig config = engine::DefaultColorConfig();
  config.IconPadding = 0.3;
  EXPECT_EQ(Generate("padded", 64, padded)->ToSVG().value(), drawn("padded", 64, config));
  EXPECT_NE(Generate("padded", 64, padded)->ToSVG().value(), Generate("padded", 64)->ToSVG().value());
}

// Every variant of every group at the largest size: the most a table holds.
TEST(GroupPaths, HoldBoundedText) {
  detail::GroupPaths paths(static_cast<double>(kMaxSize), 0.08);
  for (const engine::GroupKind kind :
       {engine::GroupKind::sides, engine::GroupKind::corners, engine::GroupKind::center}) {
    for (std::int64_t shape = 0; shape < 16; ++shape) {
      for (std::int64_t rotation = 0; rotation < 4; ++rotation) {
        std::string_view data;
        ASSERT_FALSE(paths.Path({kind, shape, rotation, {}}, data));
        ASSERT_FALSE(data.empty());
      }
    }
  }
  EXPECT_LT(paths.MemoryUsed(), std::size_t{64} << 10U) << paths.MemoryUsed();
}

// Each thread has tables of its own; threads drawing the same and
// different sizes at once agree with one thread.
TEST(GroupPaths, ThreadsKeepTablesOfTheirOwn) {
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    expected.push_back(drawn("threads-" + std::to_string(i), 50 + i % 20, engine::DefaultColorConfig()));
  }
  std::vector<int> mismatches(6, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 40; ++i) {
          const int k = (i + static_cast<int>(t) * 7) % 40;
          mismatches[t] += Generate("threads-" + std::to_string(k), 50 + k % 20)->ToSVG().value() !=
                                   expected[static_cast<std::size_t>(k)]
                               ? 1
                               : 0;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(mismatches, std::vector<int>(6, 0));
}

}  // namespace
}  // namespace visagen
