// Prints one line per (value, size): the digests of its SVG document and its
// PNG file. Builds from different compilers and optimisation levels must
// print the same lines; CI compares them.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "visagen/visagen.hpp"

int main() {
  std::vector<std::string> values;
  values.reserve(310);
  for (int i = 0; i < 300; ++i) {
    values.push_back("value-" + std::to_string(i));
  }
  values.insert(values.end(), {"", "abc", "alice", "\xC3\xA9t\xC3\xA9", std::string("\0\xFF\xFE", 3),
                               std::string(4096, 'z'), "1e+06"});
  const std::int64_t pngSizes[] = {1, 2, 3, 5, 8, 13, 16, 31, 32, 50, 64, 99, 100, 128, 200, 256, 333, 512};
  const std::int64_t svgOnlySizes[] = {1000, 4097, 123456789, 1000000000000007, 9007199254740991, 9007199254740992};

  std::size_t n = 0;
  for (const std::string& value : values) {
    const std::int64_t pngSize = pngSizes[n % std::size(pngSizes)];
    const std::int64_t svgSize = svgOnlySizes[n % std::size(svgOnlySizes)];
    ++n;
    for (const std::int64_t size : {pngSize, svgSize}) {
      const visagen::Result<visagen::Icon> icon = visagen::Generate(value, size);
      if (!icon) {
        std::printf("%zu %lld error %s\n", n, static_cast<long long>(size), icon.error().message().c_str());
        continue;
      }
      const std::string svg = icon->ToSVG().value();
      std::string png = "-";
      if (size == pngSize) {
        png = visagen::ComputeHash(icon->ToPNG().value());
      }
      std::printf("%zu %lld %s %s\n", n, static_cast<long long>(size), visagen::ComputeHash(svg).c_str(), png.c_str());
    }
  }
  return 0;
}
