// How many CPUs the process may use, for the default thread counts: the
// machine's count overstates it in a container or under taskset.
#pragma once

#include <string_view>

namespace visagen::server {

// The CPUs of the process's affinity mask, fewer when its cgroup (v2), or
// one above it, has a CPU quota: the quota in whole CPUs, rounded up. At
// least 1.
unsigned UsableCpus();

// The same from its parts: `affinity` CPUs and the text of one cpu.max file
// ("max 100000", or "QUOTA PERIOD" in microseconds).
unsigned CpusWithin(unsigned affinity, std::string_view cpuMax);

}  // namespace visagen::server
