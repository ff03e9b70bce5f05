// WebP against our PNG over the reference corpus: every case of
// tests/data/reference.txt that pins a PNG (1 to 1024 px, every style), both
// files drawn through the public library.
//
// Prints, for each of 64, 200, 512 and 1024 px, for the other sizes together
// and for the whole corpus: the ratio of the mean sizes (WebP bytes over PNG
// bytes), the mean of the per-file ratios, the share of WebP files larger
// than the PNG, and the largest ratio with its case.
#include <cstdio>
#include <string>
#include <vector>

#include "corpus_sizes.hpp"
#include "support/reference.hpp"
#include "visagen/visagen.hpp"

namespace {

using visagen::bench::FileSizes;

// WebP measured, our PNG the baseline.
FileSizes measure(const visagen::testing::ReferenceCase& c) {
  FileSizes m;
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
  m.measured = webp->size();
  m.baseline = png->size();
  return m;
}

}  // namespace

int main() {
  const std::vector<visagen::testing::ReferenceCase> cases = visagen::bench::PNGCases();
  const std::vector<FileSizes> results = visagen::bench::MeasureCases(cases, 4, measure);

  visagen::bench::SizeTable table;
  int failures = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = visagen::bench::CaseName(cases[i]);
    if (!results[i].ok) {
      (void)std::fprintf(stderr, "webp_sizes: %s: no PNG or no WebP\n", name.c_str());
      ++failures;
      continue;
    }
    table.Add(cases[i].size, results[i], name);
  }
  (void)std::printf("WebP bytes over our PNG bytes, reference corpus (sizes up to %lld px)\n",
                    static_cast<long long>(visagen::testing::kReferencePNGLimit));
  table.Print("", true);
  return failures == 0 ? 0 : 1;
}
