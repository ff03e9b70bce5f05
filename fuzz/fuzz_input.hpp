// Reads a fuzzer's input as a stream of small typed values. Past the end
// every read gives zero or the empty text, so any input is a valid program.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

namespace visagen::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

  [[nodiscard]] bool empty() const { return rest_.empty(); }

  std::uint8_t byte() {
    if (rest_.empty()) {
      return 0;
    }
    const std::uint8_t value = rest_.front();
    rest_ = rest_.subspan(1);
    return value;
  }

  std::uint64_t u64() {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < 8; ++i) {
      value |= std::uint64_t{byte()} << (8U * i);
    }
    return value;
  }

  // A text of up to `maxLength` bytes, its length read first.
  std::string_view text(std::size_t maxLength) {
    // The length byte is read first: in one expression with rest_.size() the
    // order of the two would be the compiler's choice.
    const std::size_t wanted = byte() % (maxLength + 1);
    const std::size_t length = std::min(wanted, rest_.size());
    const std::string_view value(reinterpret_cast<const char*>(rest_.data()), length);
    rest_ = rest_.subspan(length);
    return value;
  }

  // Everything that is left, as a text.
  std::string_view remainder() {
    const std::string_view value(reinterpret_cast<const char*>(rest_.data()), rest_.size());
    rest_ = {};
    return value;
  }

  // A double of one of four kinds, so that raw bit patterns (NaN payloads,
  // subnormals, huge values) and coordinates that land on a small raster,
  // with exact halves, both turn up often.
  double number() {
    switch (byte() % 4) {
      case 0:
        return std::bit_cast<double>(u64());
      case 1:
        return static_cast<double>(static_cast<std::int16_t>(byte() | (byte() << 8U))) / 8;
      case 2:
        return kSpecial[byte() % kSpecial.size()];
      default:
        return static_cast<double>(std::bit_cast<std::int64_t>(u64()));
    }
  }

 private:
  static constexpr std::array<double, 16> kSpecial = {
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::lowest(),
      std::numeric_limits<double>::denorm_min(),
      -0.0,
      0.5,
      -0.5,
      9223372036854775808.0,   // 2^63, just past the int64 range
      -9223372036854775808.0,  // -2^63, its first value
      9223372036854774784.0,   // the largest double below 2^63
      281474976710656.0,       // 2^48
      4503599627370495.5,      // the largest double with a half
      1e300,
      -1e300,
  };

  std::span<const std::uint8_t> rest_;
};

}  // namespace visagen::fuzz
