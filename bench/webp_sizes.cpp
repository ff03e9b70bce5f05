// WebP against our PNG over the reference corpus: every case of
// tests/data/reference.txt that pins a PNG (1 to 1024 px, every style), both
// files drawn through the public library.
//
// Prints, for each of 64, 200, 512 and 1024 px, for the other sizes together
// and for the whole corpus: the ratio of the mean sizes (WebP bytes over PNG
// bytes), the mean of the per-file ratios, the share of WebP files larger
// than the PNG, and the largest ratio with its case.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/reference.hpp"
#include "visagen/visagen.hpp"

namespace {

struct Measured {
  bool ok = false;
  std::size_t png = 0;
  std::size_t webp = 0;
};

Measured measure(const visagen::testing::ReferenceCase& c) {
  Measured m;
  const visagen::Result<visagen::Icon> icon = visagen::Generate(c.value, c.size, c.style);
  if (!icon) {
    return m;
  }
  const visagen::Result<std::vector<std::uint8_t>> png = icon->ToPNG();
  const visagen::Result<std::vector<std::uint8_t>> webp = icon->ToWebP();
  if (!png || !webp) {
    return m;
  }
  m.ok = true;
  m.png = png->size();
  m.webp = webp->size();
  return m;
}

struct Group {
  std::size_t files = 0;
  double png = 0;
  double webp = 0;
  double ratioSum = 0;
  std::size_t larger = 0;
  double worst = 0;
  std::string worstCase;

  void add(const Measured& m, const std::string& name) {
    const double ratio = static_cast<double>(m.webp) / static_cast<double>(m.png);
    ++files;
    png += static_cast<double>(m.png);
    webp += static_cast<double>(m.webp);
    ratioSum += ratio;
    larger += m.webp > m.png ? 1 : 0;
    if (ratio > worst) {
      worst = ratio;
      worstCase = name;
    }
  }
  void print(const char* label) const {
    if (files == 0) {
      return;
    }
    (void)std::printf("%-12s %5zu files  mean %.4f (per file %.4f)  larger %5.1f %%  worst %.4f  %s\n", label, files,
                      webp / png, ratioSum / static_cast<double>(files),
                      100.0 * static_cast<double>(larger) / static_cast<double>(files), worst, worstCase.c_str());
  }
};

}  // namespace

int main() {
  std::vector<visagen::testing::ReferenceCase> cases;
  for (visagen::testing::ReferenceCase& c : visagen::testing::ReferenceCases()) {
    if (c.size <= visagen::testing::kReferencePNGLimit) {
      cases.push_back(std::move(c));
    }
  }
  std::vector<Measured> results(cases.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < cases.size(); i = next++) {
      results[i] = measure(cases[i]);
    }
  };
  std::vector<std::thread> pool;
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
  for (unsigned t = 1; t < threads; ++t) {
    pool.emplace_back(work);
  }
  work();
  for (std::thread& thread : pool) {
    thread.join();
  }

  std::map<std::int64_t, Group> bySize;
  Group others;
  Group all;
  int failures = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const visagen::testing::ReferenceCase& c = cases[i];
    const std::string name = c.valueSpec + " " + std::to_string(c.size) + " " + c.styleSpec;
    if (!results[i].ok) {
      (void)std::fprintf(stderr, "webp_sizes: %s: no PNG or no WebP\n", name.c_str());
      ++failures;
      continue;
    }
    if (c.size == 64 || c.size == 200 || c.size == 512 || c.size == 1024) {
      bySize[c.size].add(results[i], name);
    } else {
      others.add(results[i], name);
    }
    all.add(results[i], name);
  }
  (void)std::printf("WebP bytes over our PNG bytes, reference corpus (sizes up to %lld px)\n",
                    static_cast<long long>(visagen::testing::kReferencePNGLimit));
  for (const auto& [size, group] : bySize) {
    const std::string label = std::to_string(size) + " px";
    group.print(label.c_str());
  }
  others.print("other sizes");
  all.print("all");
  return failures == 0 ? 0 : 1;
}
