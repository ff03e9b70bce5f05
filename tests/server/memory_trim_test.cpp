#include "server/memory_trim.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>

namespace visagen::server {
namespace {

TEST(MemoryTrimmer, TrimsAfterManyConnectionsClosedOrTheLastOne) {
  MemoryTrimmer trimmer([] { return 0L; }, std::chrono::hours(1));
  // The open connections at each look, and whether a trim is due then.
  const std::pair<long, bool> looks[] = {
      {0, false},   {10, false},  {5, false},   {0, true},    // the last one closed
      {0, false},   {500, false}, {440, false}, {436, true},  // 64 fewer than the high mark
      {400, false}, {380, false}, {372, true},  {1000, false}, {999, false},
  };
  for (const auto& [open, due] : looks) {
    EXPECT_EQ(trimmer.Due(open), due) << open;
  }
}

// glibc's heap: the sanitizers' allocator keeps its own pages.
#if !VISAGEN_SANITIZED
// The resident memory of this process.
std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}

TEST(MemoryTrimmer, GivesBackWhatABurstOfBuffersLeftFree) {
  // Buffers the size that connections hold, below the size the allocator
  // maps on its own, with a few kept so that the heap cannot just shrink.
  std::vector<std::unique_ptr<char[]>> buffers;
  for (int i = 0; i < 4000; ++i) {
    buffers.emplace_back(new char[32 * 1024]);
    std::fill_n(buffers.back().get(), 32 * 1024, static_cast<char>(i));
  }
  const std::size_t full = residentBytes();
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    if (i % 1000 != 999) {
      buffers[i].reset();
    }
  }
  const std::size_t freed = residentBytes();
  MemoryTrimmer::Trim();
  const std::size_t trimmed = residentBytes();
  // About 125 MiB were freed; most of it is still resident until the trim.
  EXPECT_GT(freed, full / 2);
  EXPECT_LT(trimmed + std::size_t{100} * 1024 * 1024, freed) << full << " " << freed << " " << trimmed;
}
#endif

}  // namespace
}  // namespace visagen::server
