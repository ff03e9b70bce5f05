// A fixed amount of work for counting instructions, for
// bench/png_instructions.sh: COUNT calls of Generate + ToPNG (or ToSVG) at
// SIZE, the values user-0@example.com ... in turn; prints the bytes made.
//
//   png_count SIZE COUNT [svg]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "visagen/visagen.hpp"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "svg") != 0)) {
    (void)std::fprintf(stderr, "usage: %s SIZE COUNT [svg]\n", argv[0]);
    return 2;
  }
  const std::int64_t size = std::strtoll(argv[1], nullptr, 10);
  const long count = std::strtol(argv[2], nullptr, 10);
  const bool svg = argc == 4;
  std::size_t bytes = 0;
  for (long i = 0; i < count; ++i) {
    const visagen::Result<visagen::Icon> icon = visagen::Generate("user-" + std::to_string(i) + "@example.com", size);
    if (!icon) {
      return 1;
    }
    if (svg) {
      const visagen::Result<std::string> text = icon->ToSVG();
      bytes += text ? text->size() : 0;
    } else {
      const visagen::Result<std::vector<std::uint8_t>> png = icon->ToPNG();
      bytes += png ? png->size() : 0;
    }
  }
  (void)std::printf("%zu\n", bytes);
  return bytes == 0 ? 1 : 0;
}
