/*
 * Adds timeouts to time points at and around the largest one a clock can hold, where plain
 * addition would overflow. It covers sums that fit, sums that land exactly on the end and sums
 * beyond it, then repeats the check on a clock that counts whole seconds.
 */
#include "server/deadline.hpp"

#include <gtest/gtest.h>

namespace visagen::server {
namespace {

using std::chrono::nanoseconds;
using std::chrono::steady_clock;
using std::chrono::system_clock;

TEST(Deadline, SaturatesNearTheLargestDurationInsteadOfWrapping) {
  const steady_clock::time_point now = steady_clock::now();
  EXPECT_EQ(SaturatingAdd<steady_clock>(now, nanoseconds::max()), steady_clock::time_point::max());
  EXPECT_EQ(SaturatingAdd<steady_clock>(now, nanoseconds::max() - nanoseconds(1)), steady_clock::time_point::max());
  // Ten nanoseconds short of the end: adding 10 lands exactly on the maximum, adding 9 must still
  // give the exact sum.
  const steady_clock::time_point late = steady_clock::time_point::max() - nanoseconds(10);
  EXPECT_EQ(SaturatingAdd<steady_clock>(late, nanoseconds(10)), steady_clock::time_point::max());
  EXPECT_EQ(SaturatingAdd<steady_clock>(late, nanoseconds(9)), late + nanoseconds(9));
  EXPECT_EQ(SaturatingAdd<steady_clock>(now, std::chrono::seconds(10)), now + std::chrono::seconds(10));
  EXPECT_EQ(SaturatingAdd<steady_clock>(now, nanoseconds::zero()), now);
  // Before the epoch the sum cannot pass the end.
  const steady_clock::time_point early{steady_clock::duration(-5)};
  EXPECT_EQ(SaturatingAdd<steady_clock>(early, nanoseconds::max()), early + nanoseconds::max());
  // A coarser clock rounds the timeout up, and saturates as well.
  using Seconds = std::chrono::time_point<system_clock, std::chrono::seconds>;
  struct SecondClock {
    using time_point = Seconds;
  };
  const Seconds then{std::chrono::seconds(100)};
  // One nanosecond becomes a whole second, so 100 s turns into 101 s; rounding down would let the
  // deadline come before the timeout has passed.
  EXPECT_EQ(SaturatingAdd<SecondClock>(then, nanoseconds(1)), then + std::chrono::seconds(1));
  EXPECT_EQ(SaturatingAdd<SecondClock>(Seconds::max() - std::chrono::seconds(1), nanoseconds::max()), Seconds::max());
}

}  // namespace
}  // namespace visagen::server
