// Gives the heap's free memory back to the system after a burst. A burst
// of connections leaves the allocator holding the pages that their buffers
// took; without this the process keeps its peak as long as it runs, which a
// pod's memory limit counts against it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace visagen::server {

class MemoryTrimmer {
 public:
  // Connections closed since the last trim that make the next one worth it.
  static constexpr long kClosedForATrim = 64;

  // Looks at `openConnections()` every `period` from a thread of its own and
  // trims when at least kClosedForATrim fewer are open than at the highest
  // point since the last trim, or when the last one has closed.
  explicit MemoryTrimmer(std::function<long()> openConnections,
                         std::chrono::milliseconds period = std::chrono::seconds(1));
  ~MemoryTrimmer();
  MemoryTrimmer(const MemoryTrimmer&) = delete;
  MemoryTrimmer& operator=(const MemoryTrimmer&) = delete;

  // Whether a trim is due, given the connections open now; keeps the high
  // mark. Called by the thread; public for the tests.
  bool Due(long open);

  [[nodiscard]] std::uint64_t Trims() const { return trims_.load(std::memory_order_relaxed); }

  // Gives the allocator's free pages back now (malloc_trim with glibc).
  static void Trim();

 private:
  std::function<long()> openConnections_;
  long high_ = 0;
  std::atomic<std::uint64_t> trims_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace visagen::server
