/*
 * A background thread samples the open connection count each period, lets Due compare it with the
 * high mark and trims when told to, until the destructor stops and joins it.
 */
#include "server/memory_trim.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace visagen::server {

MemoryTrimmer::MemoryTrimmer(std::function<long()> openConnections, std::chrono::milliseconds period)
    : openConnections_(std::move(openConnections)) {
  thread_ = std::thread([this, period] {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, period, [this] { return stopping_; })) {
      if (Due(openConnections_())) {
        Trim();
        trims_.fetch_add(1, std::memory_order_relaxed);
      }
    }
  });
}

MemoryTrimmer::~MemoryTrimmer() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

bool MemoryTrimmer::Due(long open) {
  if (open > high_) {
    high_ = open;
    return false;
  }
  // With high_ at 100, 37 open is a drop of 63 and does nothing; 36 is a drop of 64, so it trims
  // and high_ becomes 36.
  const bool due = high_ - open >= kClosedForATrim || (open == 0 && high_ > 0);
  if (due) {
    high_ = open;
  }
  return due;
}

void MemoryTrimmer::Trim() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

}  // namespace visagen::server
