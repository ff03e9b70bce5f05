// ReleaseMemory frees what the calling thread keeps between calls (the SVG
// path tables, the PNG encoder's working memory) and the pool's idle
// buffers, leaves other threads' memory alone, and changes no picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "renderer/buffer_pool.hpp"
#include "renderer/deflate.hpp"
#include "visagen/svg_paths.hpp"
#include "visagen/visagen.hpp"

namespace visagen {
namespace {

struct Pictures {
  std::vector<std::string> svg;
  std::vector<std::vector<std::uint8_t>> png;

  friend bool operator==(const Pictures&, const Pictures&) = default;
};

// Pictures of a few values at sizes whose encoder memory differs, each size
// twice or more, so that it gets a path table.
Pictures make() {
  Pictures p;
  for (const std::int64_t size : {64, 200, 700}) {
    for (const char* value : {"alice", "bob", "carol"}) {
      const Result<Icon> icon = Generate(value, size);
      EXPECT_TRUE(icon);
      if (!icon) {
        continue;
      }
      p.svg.push_back(icon->ToSVG().value());
      p.png.push_back(icon->ToPNG().value());
    }
  }
  return p;
}

TEST(ReleaseMemory, FreesThisThreadsMemoryAndThePoolsAndChangesNoPicture) {
  const Pictures before = make();
  ASSERT_GT(renderer::KeptDeflateBytes(), 0U);
  ASSERT_GT(detail::ThreadPathsBytes(), 0U);
  ASSERT_GT(renderer::bufferPool().IdleCount(), 0U);

  ReleaseMemory();
  EXPECT_EQ(renderer::KeptDeflateBytes(), 0U);
  EXPECT_EQ(detail::ThreadPathsBytes(), 0U);
  EXPECT_EQ(renderer::bufferPool().IdleCount(), 0U);

  EXPECT_EQ(make(), before);
  EXPECT_GT(renderer::KeptDeflateBytes(), 0U);  // kept again, for the next call
  ReleaseMemory();
  ReleaseMemory();  // nothing left to free
  EXPECT_EQ(renderer::KeptDeflateBytes(), 0U);
  EXPECT_EQ(make(), before);
}

TEST(ReleaseMemory, LeavesOtherThreadsTheirMemory) {
  std::promise<void> made;
  std::promise<void> released;
  std::size_t deflateBytes = 0;
  std::size_t pathBytes = 0;
  std::thread other([&] {
    (void)make();
    made.set_value();
    released.get_future().wait();
    deflateBytes = renderer::KeptDeflateBytes();
    pathBytes = detail::ThreadPathsBytes();
  });
  made.get_future().wait();
  ReleaseMemory();
  released.set_value();
  other.join();
  EXPECT_GT(deflateBytes, 0U);
  EXPECT_GT(pathBytes, 0U);
}

}  // namespace
}  // namespace visagen
