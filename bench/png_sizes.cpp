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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "corpus_sizes.hpp"
#include "support/png_decode.hpp"
#include "support/reference.hpp"
#include "visagen/visagen.hpp"

namespace {

using visagen::bench::FileSizes;

// Ours measured, zlib's the baseline.
FileSizes measure(const visagen::testing::ReferenceCase& c) {
  FileSizes m;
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
  m.measured = png->size();
  m.baseline = *zlib;
  return m;
}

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
        const FileSizes m = measure(c);
        failures += m.ok ? 0 : 1;
        sums[smooth][0] += static_cast<double>(m.measured) / 300;
        sums[smooth][1] += static_cast<double>(m.baseline) / 300;
      }
    }
    (void)std::printf("%4lld px  %10.1f %10.1f %8.4f | %10.1f %10.1f %8.4f | %.3f\n", static_cast<long long>(size),
                      sums[0][0], sums[0][1], sums[0][0] / sums[0][1], sums[1][0], sums[1][1], sums[1][0] / sums[1][1],
                      sums[1][0] / sums[0][0]);
  }
  return failures;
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
  const std::vector<visagen::testing::ReferenceCase> cases = visagen::bench::PNGCases(only);
  const std::vector<FileSizes> results = visagen::bench::MeasureCases(cases, 6, measure);

  visagen::bench::SizeTable plain;
  visagen::bench::SizeTable smooth;
  int failures = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = visagen::bench::CaseName(cases[i]);
    if (!results[i].ok) {
      (void)std::fprintf(stderr, "png_sizes: %s: no file, or one that does not read back\n", name.c_str());
      ++failures;
      continue;
    }
    // The anti-aliased cases are reported apart, so that the plain figures
    // keep their meaning.
    (cases[i].style.AntiAlias ? smooth : plain).Add(cases[i].size, results[i], name);
    if (list && results[i].Ratio() > over) {
      (void)std::printf("%.4f  %zu / %zu  %s\n", results[i].Ratio(), results[i].measured, results[i].baseline,
                        name.c_str());
    }
  }
  (void)std::printf("PNG bytes against zlib 9 on the same rows, reference corpus (sizes up to %lld px)\n",
                    static_cast<long long>(visagen::testing::kReferencePNGLimit));
  plain.Print("", true);
  smooth.Print("aa ", false);
  failures += sideBySide(only);
  return failures == 0 ? 0 : 1;
}
