// Work over many independent items (the reference cases) on a few threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace visagen::testing {

// Calls work(i) once for every i below `count`, on `threads` threads (the
// caller's among them; 0 counts as 1), in no set order; returns when all
// are done. `work` must be safe to call from several threads at once.
template <class Work>
void ParallelFor(std::size_t count, unsigned threads, const Work& work) {
  std::atomic<std::size_t> next{0};
  const auto run = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      work(i);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) {
    pool.emplace_back(run);
  }
  run();
  for (std::thread& thread : pool) {
    thread.join();
  }
}

}  // namespace visagen::testing
