// Deadline arithmetic that saturates: a timeout near the largest duration
// gives the latest time there is, never a sum that wraps into the past (and
// would cut a connection at once).
#pragma once

#include <chrono>

namespace visagen::server {

// The clock's unit is the nanosecond or coarser (as for the standard clocks).
template <class Clock>
typename Clock::time_point SaturatingAdd(typename Clock::time_point start, std::chrono::nanoseconds timeout) {
  using TimePoint = typename Clock::time_point;
  using Duration = typename TimePoint::duration;
  if (timeout <= std::chrono::nanoseconds::zero()) {
    return start;
  }
  const Duration step = std::chrono::ceil<Duration>(timeout);
  // Before the clock's epoch, no positive step can pass the end.
  if (start.time_since_epoch() >= Duration::zero() && step >= TimePoint::max() - start) {
    return TimePoint::max();
  }
  return start + step;
}

}  // namespace visagen::server
