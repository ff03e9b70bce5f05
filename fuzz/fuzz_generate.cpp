// The public API end to end: ComputeHash, Generate and ToSVG for any value
// bytes and any 64-bit size; ToPNG for sizes up to a few hundred pixels and
// for every size beyond the PNG limit, which must fail before allocating.
//
// Input: one mode byte, eight size bytes (little-endian), then the value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/check.hpp"
#include "fuzz/fuzz_input.hpp"
#include "numeric/number_format.hpp"
#include "support/png_decode.hpp"
#include "visagen/visagen.hpp"

namespace {

using visagen::fuzz::check;

constexpr std::int64_t kMaxFuzzedPNGSize = 300;

void checkHash(std::string_view value) {
  const std::string hash = visagen::ComputeHash(value);
  check(hash.size() == 40, "a hash has 40 digits");
  check(std::all_of(hash.begin(), hash.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }),
        "a hash is lower-case hexadecimal");
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
  check(visagen::ComputeHash(bytes) == hash, "text and bytes hash alike");
}

void checkRefusal(std::int64_t size, const visagen::Error& error) {
  const std::string expected =
      size <= 0 ? "size must be positive, got " + visagen::numeric::FormatFixed(static_cast<double>(size), 6)
                : "size must be at most 9007199254740992, got " + visagen::numeric::FormatInt(size);
  check(error.message() == expected, "a refused size gets its message");
}

void checkSVG(const visagen::Icon& icon, std::string_view value, std::int64_t size) {
  const std::string svg = icon.ToSVG().value();
  const std::string side = visagen::numeric::FormatInt(size);
  check(svg.starts_with(R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" + side + R"(" height=")" + side + '"'),
        "the document starts with the root element of the size");
  check(svg.ends_with("</svg>") && svg.find('\n') == std::string::npos, "the document is one line");
  check(icon.ToSVG().value() == svg, "exporting twice gives the same document");
  check(visagen::Generate(value, size)->ToSVG().value() == svg, "generating twice gives the same document");
}

void checkPNG(const visagen::Icon& icon, std::int64_t size) {
  if (size > kMaxFuzzedPNGSize && size <= visagen::kMaxPNGSize) {
    return;  // up to 1 GiB and seconds a run; the program tests make the largest
  }
  const visagen::Result<std::vector<std::uint8_t>> png = icon.ToPNG();
  if (size > visagen::kMaxPNGSize) {
    check(!png.ok() &&
              png.error().message() == "PNG size must be at most 16384, got " + visagen::numeric::FormatInt(size),
          "a PNG above the limit is refused");
    return;
  }
  check(png.ok(), "a small PNG is made");
  const visagen::testing::DecodedPNG decoded = visagen::testing::DecodePNG(png.value());
  check(decoded.ok && std::cmp_equal(decoded.width, size) && std::cmp_equal(decoded.height, size),
        "the PNG decodes at the size asked for");
  check(icon.ToPNG().value() == png.value(), "exporting twice gives the same PNG");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  visagen::fuzz::Input input(data, size);
  const std::uint8_t mode = input.byte();
  const auto raw = static_cast<std::int64_t>(input.u64());
  // Half the inputs use small sizes, the range a PNG can be fuzzed in.
  const std::int64_t side = (mode & 1U) != 0 ? raw : raw % (kMaxFuzzedPNGSize + 8) + 4;
  const std::string_view value = input.remainder();

  checkHash(value);
  const visagen::Result<visagen::Icon> icon = visagen::Generate(value, side);
  check(icon.ok() == (side >= 1 && side <= visagen::kMaxSize), "exactly the sizes 1 to 2^53 are accepted");
  if (!icon) {
    checkRefusal(side, icon.error());
    return 0;
  }
  checkSVG(icon.value(), value, side);
  checkPNG(icon.value(), side);
  return 0;
}
