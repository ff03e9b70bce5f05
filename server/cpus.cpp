/*
 * Counts the CPUs the scheduler lets the process run on, then lowers that by the cgroup quotas
 * that apply to it. UsableCpus walks from the process's own cgroup up to the root and passes the
 * running count through CpusWithin at each level, so the tightest quota wins. A file that is
 * missing or does not parse leaves the count as it was.
 */
#include "server/cpus.hpp"

#include <sched.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace visagen::server {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned affinityCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails where the kernel's mask is larger than cpu_set_t; the machine's count, which
  // may be 0 when unknown, then stands in.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) {
      return static_cast<unsigned>(count);
    }
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

}  // namespace

unsigned CpusWithin(unsigned affinity, std::string_view cpuMax) {
  affinity = affinity == 0 ? 1 : affinity;
  const std::size_t space = cpuMax.find(' ');
  if (space == std::string_view::npos) {
    return affinity;
  }
  const std::string_view quotaText = cpuMax.substr(0, space);
  std::string_view periodText = cpuMax.substr(space + 1);
  while (!periodText.empty() && (periodText.back() == '\n' || periodText.back() == ' ')) {
    periodText.remove_suffix(1);
  }
  std::uint64_t quota = 0;
  std::uint64_t period = 0;
  const auto parse = [](std::string_view text, std::uint64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
  };
  if (quotaText == "max" || !parse(quotaText, quota) || !parse(periodText, period) || quota == 0 || period == 0) {
    return affinity;
  }
  // Rounded up without adding to the quota first, which could overflow: 150000 over 100000 gives 1
  // + 1 = 2, and 50000 gives 0 + 1 = 1, never 0.
  const std::uint64_t cpus = quota / period + (quota % period != 0 ? 1 : 0);
  return cpus < affinity ? static_cast<unsigned>(cpus) : affinity;
}

unsigned UsableCpus() {
  unsigned cpus = affinityCpus();
  // "0::/PATH": the process's cgroup in the unified hierarchy; a quota of
  // any cgroup above it holds too.
  const std::string membership = readFile("/proc/self/cgroup");
  const std::size_t at = membership.find("0::");
  if (at == std::string::npos) {
    return cpus;
  }
  std::string path = membership.substr(at + 3, membership.find('\n', at) - at - 3);
  // "/a/b" is followed by "/a" and then "/", whose file is read last.
  for (;;) {
    const std::string file = "/sys/fs/cgroup" + (path == "/" ? std::string() : path) + "/cpu.max";
    cpus = CpusWithin(cpus, readFile(file));
    const std::size_t slash = path.rfind('/');
    if (path.empty() || path == "/" || slash == std::string::npos) {
      return cpus;
    }
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

}  // namespace visagen::server
