/*
 * Feeds made-up affinity counts and quota texts to the CPU calculation, then holds the count for
 * the running process against its real affinity mask.
 */
#include "server/cpus.hpp"

#include <gtest/gtest.h>
#include <sched.h>

namespace visagen::server {
namespace {

TEST(Cpus, FollowTheAffinityAndTheCgroupQuotaRoundedUp) {
  // 150000 out of 100000 is 1.5 CPUs and gives 2. Unusable quotas leave the affinity count, and
  // the result stays at least 1.
  const std::tuple<unsigned, const char*, unsigned> cases[] = {
      {8, "max 100000\n", 8},
      {8, "200000 100000\n", 2},
      {8, "150000 100000\n", 2},
      {8, "50000 100000\n", 1},
      {2, "800000 100000\n", 2},
      {8, "1 100000", 1},
      {8, "", 8},
      {8, "junk", 8},
      {8, "0 100000\n", 8},
      {8, "100000 0\n", 8},
      {8, "-1 100000\n", 8},
      {0, "max 100000", 1},
      {16, "1600000 100000", 16},
      {16, "1600001 100000", 16},
      {16, "300000 100000 x", 16},
  };
  for (const auto& [affinity, cpuMax, cpus] : cases) {
    EXPECT_EQ(CpusWithin(affinity, cpuMax), cpus) << affinity << " " << cpuMax;
  }
}

TEST(Cpus, AreThoseOfTheAffinityMaskAtMost) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const unsigned usable = UsableCpus();
  EXPECT_GE(usable, 1U);
  EXPECT_LE(usable, static_cast<unsigned>(CPU_COUNT(&set)));
}

}  // namespace
}  // namespace visagen::server
