/*
 * Turns pairs of file sizes into printed rows of ratios, and supplies the cases and measurements
 * behind them. A report picks cases with PNGCases, measures them with MeasureCases, then adds the
 * usable results to a SizeTable and prints it. The rows keep running sums without a lock, so
 * adding comes after the parallel step.
 */
#include "corpus_sizes.hpp"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>

#include "support/parallel.hpp"

namespace visagen::bench {

// Does not look at `sizes.ok`: the caller drops failed cases first, since a zero baseline would
// put infinity or NaN into the sums.
void SizeGroup::Add(const FileSizes& sizes, const std::string& name) {
  const double ratio = sizes.Ratio();
  ++files_;
  measured_ += static_cast<double>(sizes.measured);
  baseline_ += static_cast<double>(sizes.baseline);
  ratioSum_ += ratio;
  larger_ += sizes.measured > sizes.baseline ? 1 : 0;
  // On a tie the case added first stays.
  if (ratio > worst_) {
    worst_ = ratio;
    worstCase_ = name;
  }
}

// The first mean weighs files by size: 100/200 and 3000/3000 bytes give 3100/3200 = 0.9688, but
// 0.75 per file.
void SizeGroup::Print(const std::string& label) const {
  if (files_ == 0) {
    return;
  }
  (void)std::printf("%-12s %5zu files  mean %.4f (per file %.4f)  larger %5.1f %%  worst %.4f  %s\n", label.c_str(),
                    files_, measured_ / baseline_, ratioSum_ / static_cast<double>(files_),
                    100.0 * static_cast<double>(larger_) / static_cast<double>(files_), worst_, worstCase_.c_str());
}

void SizeTable::Add(std::int64_t size, const FileSizes& sizes, const std::string& name) {
  if (size == 64 || size == 200 || size == 512 || size == 1024) {
    bySize_[size].Add(sizes, name);
  } else {
    others_.Add(sizes, name);
  }
  all_.Add(sizes, name);
}

void SizeTable::Print(const std::string& prefix, bool withOthers) const {
  // Ascending by size; a size that got no file has no row.
  for (const auto& [size, group] : bySize_) {
    group.Print(prefix + std::to_string(size) + " px");
  }
  if (withOthers) {
    others_.Print(prefix + "other sizes");
  }
  all_.Print(prefix + "all");
}

std::vector<testing::ReferenceCase> PNGCases(const std::vector<std::int64_t>& only) {
  std::vector<testing::ReferenceCase> cases;
  for (testing::ReferenceCase& c : testing::ReferenceCases()) {
    if (c.size <= testing::kReferencePNGLimit &&
        (only.empty() || std::find(only.begin(), only.end(), c.size) != only.end())) {
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

std::string CaseName(const testing::ReferenceCase& c) {
  return c.valueSpec + " " + std::to_string(c.size) + " " + c.styleSpec;
}

std::vector<FileSizes> MeasureCases(const std::vector<testing::ReferenceCase>& cases, unsigned maxThreads,
                                    const std::function<FileSizes(const testing::ReferenceCase&)>& measure) {
  // Sized up front, so each call writes its own slot and the order holds whichever thread finishes
  // first.
  std::vector<FileSizes> results(cases.size());
  // hardware_concurrency may return 0, which becomes 1; `maxThreads` must be at least 1 for clamp.
  testing::ParallelFor(cases.size(), std::clamp(std::thread::hardware_concurrency(), 1U, maxThreads),
                       [&](std::size_t i) { results[i] = measure(cases[i]); });
  return results;
}

}  // namespace visagen::bench
