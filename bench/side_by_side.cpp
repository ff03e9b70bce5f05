// visagen as a user's program sees it, for bench/side_by_side.sh: this file
// is compiled on its own with -O2 (no link-time optimisation of its own) and
// linked with the built static library, like a program of the library's
// users. A new value on every call, out of 100,000 distinct ones.
//
//   side_by_side png|svg SIZES MS FIRST
//
// png: Generate + ToPNG; svg: Generate + ToSVG. For each size of the
// comma-separated SIZES: a warm-up, then calls for about MS milliseconds,
// values from number FIRST on; prints "SIZE NS-PER-CALL".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "visagen/visagen.hpp"

namespace {

constexpr std::size_t kValues = 100000;

std::size_t makeOne(const std::string& value, std::int64_t size, bool png) {
  const visagen::Result<visagen::Icon> icon = visagen::Generate(value, size);
  if (!icon) {
    std::abort();
  }
  if (png) {
    const visagen::Result<std::vector<std::uint8_t>> bytes = icon->ToPNG();
    return bytes ? bytes->size() : 0;
  }
  const visagen::Result<std::string> text = icon->ToSVG();
  return text ? text->size() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[1], "png") != 0 && std::strcmp(argv[1], "svg") != 0)) {
    (void)std::fprintf(stderr, "usage: %s png|svg SIZES MS FIRST\n", argv[0]);
    return 2;
  }
  const bool png = std::strcmp(argv[1], "png") == 0;
  std::vector<std::int64_t> sizes;
  for (const char* p = argv[2]; *p != '\0';) {
    char* end = nullptr;
    sizes.push_back(std::strtoll(p, &end, 10));
    p = *end == ',' ? end + 1 : end;
  }
  const auto budget = std::chrono::nanoseconds(static_cast<std::int64_t>(std::strtod(argv[3], nullptr) * 1e6));
  std::size_t next = std::strtoull(argv[4], nullptr, 10);
  std::vector<std::string> values;
  values.reserve(kValues);
  for (std::size_t i = 0; i < kValues; ++i) {
    values.push_back("user-" + std::to_string(i) + "@example.com");
  }
  using Clock = std::chrono::steady_clock;
  std::size_t sink = 0;
  for (const std::int64_t size : sizes) {
    const Clock::time_point warmUp = Clock::now() + budget / 4;
    while (Clock::now() < warmUp) {
      sink += makeOne(values[next++ % kValues], size, png);
    }
    std::size_t calls = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    while (now - start < budget) {
      for (int i = 0; i < 16; ++i) {
        sink += makeOne(values[next++ % kValues], size, png);
      }
      calls += 16;
      now = Clock::now();
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
    (void)std::printf("%lld %lld\n", static_cast<long long>(size),
                      static_cast<long long>(ns / static_cast<long long>(calls)));
  }
  return sink == 0 ? 1 : 0;
}
