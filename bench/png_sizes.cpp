// Our PNG files against zlib level 9 over the reference corpus: every case of
// tests/data/reference.txt that pins a PNG (1 to 1024 px, every style), each
// drawn through the public library, its IDAT inflated and the same filtered
// rows compressed again by zlib's compress2 at level 9. zlib's file is ours
// with its stream in place of our IDAT data, so the ratio is of whole files.
//
// Prints, for each of 64, 200, 512 and 1024 px, for the other sizes
// together and for the whole corpus: the ratio of the mean sizes, the mean
// of the per-file ratios, the share of files larger than zlib's, and the
// worst file with its case. With --over R it also lists every case whose
// ratio is above R; with --size N (repeated) it measures only those sizes.
// The anti-aliased cases (style aa=1) are reported in rows of their own,
// and last the plain and anti-aliased files of 300 values side by side.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/png_decode.hpp"
#include "support/reference.hpp"
#include "visagen/visagen.hpp"

namespace {

struct Measured {
  bool ok = false;
  std::size_t ours = 0;
  std::size_t zlib = 0;
};

Measured measure(const visagen::testing::ReferenceCase& c) {
  Measured m;
  const visagen::Result<visagen::Icon> icon = visagen::Generate(c.value, c.size, c.style);
  if (!icon) {
    return m;
  }
  const visagen::Result<std::vector<std::uint8_t>> png = icon->ToPNG();
  if (!png) {
    return m;
  }
  const std::optional<std::size_t> zlib = visagen::testing::Zlib9FileSize(*png);
  if (!zlib) {
    return m;
  }
  m.ok = true;
  m.ours = png->size();
  m.zlib = *zlib;
  return m;
}

struct Group {
  std::size_t files = 0;
  double ours = 0;
  double zlib = 0;
  double ratioSum = 0;
  std::size_t larger = 0;
  double worst = 0;
  std::string worstCase;

  void add(const Measured& m, const std::string& name) {
    const double ratio = static_cast<double>(m.ours) / static_cast<double>(m.zlib);
    ++files;
    ours += static_cast<double>(m.ours);
    zlib += static_cast<double>(m.zlib);
    ratioSum += ratio;
    larger += m.ours > m.zlib ? 1 : 0;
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
                      ours / zlib, ratioSum / static_cast<double>(files),
                      100.0 * static_cast<double>(larger) / static_cast<double>(files), worst, worstCase.c_str());
  }
};

// The plain and the anti-aliased PNG of the same values (those the speed
// benchmark draws, bench/visagen_bench.cpp) at 64, 200 and 512 px: mean
// file sizes, each beside zlib 9's on the same rows.
int sideBySide(const std::vector<std::int64_t>& only) {
  (void)std::printf("\nmean bytes, plain and anti-aliased, of user-0@example.com ... user-299@example.com\n");
  (void)std::printf("%-8s %10s %10s %8s | %10s %10s %8s | %s\n", "size", "plain", "zlib 9", "ratio", "aa", "zlib 9",
                    "ratio", "aa / plain");
  int failures = 0;
  for (const std::int64_t size : {64, 200, 512}) {
    if (!only.empty() && std::find(only.begin(), only.end(), size) == only.end()) {
      continue;
    }
    double sums[2][2] = {};
    for (int v = 0; v < 300; ++v) {
      for (int smooth = 0; smooth < 2; ++smooth) {
        visagen::testing::ReferenceCase c;
        c.value = "user-" + std::to_string(v) + "@example.com";
        c.size = size;
        c.style.AntiAlias = smooth == 1;
        const Measured m = measure(c);
        failures += m.ok ? 0 : 1;
        sums[smooth][0] += static_cast<double>(m.ours) / 300;
        sums[smooth][1] += static_cast<double>(m.zlib) / 300;
      }
    }
    (void)std::printf("%4lld px  %10.1f %10.1f %8.4f | %10.1f %10.1f %8.4f | %.3f\n", static_cast<long long>(size),
                      sums[0][0], sums[0][1], sums[0][0] / sums[0][1], sums[1][0], sums[1][1], sums[1][0] / sums[1][1],
                      sums[1][0] / sums[0][0]);
  }
  return failures;
}

std::string nameOf(const visagen::testing::ReferenceCase& c) {
  return c.valueSpec + " " + std::to_string(c.size) + " " + c.styleSpec;
}

}  // namespace

int main(int argc, char** argv) {
  double over = 0;
  bool list = false;
  std::vector<std::int64_t> only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--over") == 0 && i + 1 < argc) {
      over = std::strtod(argv[++i], nullptr);
      list = true;
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      only.push_back(std::strtoll(argv[++i], nullptr, 10));
    } else {
      (void)std::fprintf(stderr, "usage: %s [--over RATIO] [--size N]...\n", argv[0]);
      return 2;
    }
  }
  std::vector<visagen::testing::ReferenceCase> cases;
  for (visagen::testing::ReferenceCase& c : visagen::testing::ReferenceCases()) {
    if (c.size <= visagen::testing::kReferencePNGLimit &&
        (only.empty() || std::find(only.begin(), only.end(), c.size) != only.end())) {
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
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1U, 6U);
  for (unsigned t = 1; t < threads; ++t) {
    pool.emplace_back(work);
  }
  work();
  for (std::thread& thread : pool) {
    thread.join();
  }

  std::map<std::int64_t, Group> bySize;
  std::map<std::int64_t, Group> smoothBySize;
  Group others;
  Group all;
  Group smoothAll;
  int failures = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = nameOf(cases[i]);
    if (!results[i].ok) {
      (void)std::fprintf(stderr, "png_sizes: %s: no file, or one that does not read back\n", name.c_str());
      ++failures;
      continue;
    }
    const std::int64_t size = cases[i].size;
    const bool common = size == 64 || size == 200 || size == 512 || size == 1024;
    if (cases[i].style.AntiAlias) {
      // Reported apart, so that the plain figures keep their meaning.
      if (common) {
        smoothBySize[size].add(results[i], name);
      }
      smoothAll.add(results[i], name);
    } else {
      if (common) {
        bySize[size].add(results[i], name);
      } else {
        others.add(results[i], name);
      }
      all.add(results[i], name);
    }
    const double ratio = static_cast<double>(results[i].ours) / static_cast<double>(results[i].zlib);
    if (list && ratio > over) {
      (void)std::printf("%.4f  %zu / %zu  %s\n", ratio, results[i].ours, results[i].zlib, name.c_str());
    }
  }
  (void)std::printf("PNG bytes against zlib 9 on the same rows, reference corpus (sizes up to %lld px)\n",
                    static_cast<long long>(visagen::testing::kReferencePNGLimit));
  for (const auto& [size, group] : bySize) {
    const std::string label = std::to_string(size) + " px";
    group.print(label.c_str());
  }
  others.print("other sizes");
  all.print("all");
  for (const auto& [size, group] : smoothBySize) {
    const std::string label = "aa " + std::to_string(size) + " px";
    group.print(label.c_str());
  }
  smoothAll.print("aa all");
  failures += sideBySide(only);
  return failures == 0 ? 0 : 1;
}
