// visagen: deterministic identicons as SVG text or PNG bytes.
//
// The picture is a function of the value and the size alone: the same value
// and size give the same SVG bytes and the same PNG bytes on every compiler,
// optimisation level and machine.
//
//   auto icon = visagen::Generate("alice", 200);
//   if (!icon) { report(icon.error().message()); }
//   std::string svg = icon->ToSVG().value();
//   std::vector<std::uint8_t> png = icon->ToPNG().value();
//
// Nothing in this library throws or prints; failures come back as an Error
// with one message (see result.hpp).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "visagen/api.hpp"
#include "visagen/result.hpp"
#include "visagen/version.hpp"

namespace visagen {
VISAGEN_API_BEGIN

namespace engine {
struct Icon;
}  // namespace engine

// The largest size Generate accepts: 2^53, the largest range in which every
// integer size is exact as a 64-bit float, so that the picture has exactly
// the size asked for.
inline constexpr std::int64_t kMaxSize = 9007199254740992;

// The largest size ToPNG exports: a raster of 16384 x 16384 pixels of four
// bytes is 1 GiB. Larger icons still export as SVG.
inline constexpr std::int64_t kMaxPNGSize = 16384;

// ---------------------------------------------------------------------------
// ComputeHash: the identity of a value.
//
// Returns the 40 lower-case hexadecimal digits of the SHA-1 digest of the
// value's text form. It never fails, keeps no state and may be called from any
// number of threads at once. The text form depends on the kind of value:
//
//   absent (no argument, std::nullopt, a null const char*, an empty optional)
//                        the empty text
//   text (std::string_view, const char*, std::string)
//                        its bytes exactly as they are: no trimming, no case
//                        change, no normalisation, no terminator
//   bytes (std::span<const std::byte>, std::span<const std::uint8_t>,
//          std::vector<std::uint8_t>)
//                        the bytes exactly as they are; need not be UTF-8
//   integers of every width, signed and unsigned (including signed char and
//          unsigned char, which are 8-bit integers)
//                        decimal digits with a leading "-" when negative
//   bool                 "true" or "false"
//   double               the shortest general form: the fewest digits that
//                        read back as the same value, in exponent form when
//                        the decimal exponent is below -4 or at least 6
//                        (1e+06, 1.5e-07, 0.0001, 123456, -0), with NaN,
//                        +Inf and -Inf
//   float                the same form with the shortest digits that read
//                        back as the same 32-bit value
//   std::optional<T>     the form of the held value, or absent
//
// So 42, 42LL, 42.0 and "42" hash alike, while 1000000.0 hashes "1e+06".
// Plain char (and the other character types) is refused at compile time: it
// is unclear whether a character or a number is meant; pass a text or an
// integer.
// ---------------------------------------------------------------------------

namespace detail {
std::string HashBytes(const void* data, std::size_t size);
std::string HashSigned(long long value);
std::string HashUnsigned(unsigned long long value);

template <class T>
concept CharacterType = std::same_as<T, char> || std::same_as<T, wchar_t> || std::same_as<T, char8_t> ||
    std::same_as<T, char16_t> || std::same_as<T, char32_t>;

template <class T>
concept HashableInteger = std::integral<T> && !std::same_as<T, bool> && !CharacterType<T>;
}  // namespace detail

std::string ComputeHash();
std::string ComputeHash(std::nullopt_t absent);
std::string ComputeHash(std::string_view text);
std::string ComputeHash(const char* text);
std::string ComputeHash(const std::string& text);
std::string ComputeHash(std::span<const std::byte> bytes);
std::string ComputeHash(std::span<const std::uint8_t> bytes);
std::string ComputeHash(const std::vector<std::uint8_t>& bytes);
std::string ComputeHash(bool value);
std::string ComputeHash(double value);
std::string ComputeHash(float value);

template <detail::HashableInteger T>
std::string ComputeHash(T value) {
  if constexpr (std::signed_integral<T>) {
    return detail::HashSigned(value);
  } else {
    return detail::HashUnsigned(value);
  }
}

template <class T>
std::string ComputeHash(const std::optional<T>& value) {
  return value ? ComputeHash(*value) : ComputeHash();
}

std::string ComputeHash(char) = delete;
std::string ComputeHash(wchar_t) = delete;
std::string ComputeHash(char8_t) = delete;
std::string ComputeHash(char16_t) = delete;
std::string ComputeHash(char32_t) = delete;

// ---------------------------------------------------------------------------
// Icon: a generated identicon, ready to export.
//
// A handle is cheap to copy (it shares one immutable description), never
// changes, and may be exported any number of times, in either format and from
// any number of threads at once, with the same result each time. A
// default-constructed handle holds no icon: both exports then return an empty
// result and no error.
// ---------------------------------------------------------------------------
class Icon {
 public:
  Icon() = default;

  // The SVG document: one line of text, no line break at the end. Never fails
  // for an icon made by Generate; the Result leaves room for future renderers.
  [[nodiscard]] Result<std::string> ToSVG() const;

  // The PNG file: 8-bit RGB when every pixel is opaque, else RGBA; transparent
  // where no shape is painted. Fails, without allocating, for sizes above
  // kMaxPNGSize, and when the raster cannot be allocated.
  [[nodiscard]] Result<std::vector<std::uint8_t>> ToPNG() const;

  // Whether this handle holds an icon (false only for a default-constructed one).
  [[nodiscard]] bool has_icon() const noexcept { return icon_ != nullptr; }

 private:
  friend Result<Icon> Generate(std::string_view value, std::int64_t size);
  explicit Icon(std::shared_ptr<const engine::Icon> icon) : icon_(std::move(icon)) {}

  std::shared_ptr<const engine::Icon> icon_;
};

// Generates the identicon of `value` (hashed as text) at `size` by `size`
// pixels. Fails with "size must be positive, got %f" for sizes of 0 or below
// and with "size must be at most 9007199254740992, got %d" above kMaxSize.
// Shares nothing between calls; safe to call from any number of threads.
Result<Icon> Generate(std::string_view value, std::int64_t size);

VISAGEN_API_END
}  // namespace visagen
