// Value text forms and the SHA-1 digest text.
#include <array>
#include <charconv>
#include <cstdint>
#include <string>

#include "checksum/checksum.hpp"
#include "numeric/number_format.hpp"
#include "visagen/icon_data.hpp"
#include "visagen/visagen.hpp"

namespace visagen {

namespace detail {

void WriteHash(std::string_view bytes, HashText& out) noexcept {
  const checksum::Sha1Digest digest = checksum::Sha1(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // WriteHexBytes is given no size for its output, so this is what keeps it inside the buffer: 20
  // digest bytes at two digits each fill the 40 characters exactly, with no terminating zero.
  static_assert(std::size_t{2} * checksum::kSha1Size == std::tuple_size_v<HashText>);
  numeric::WriteHexBytes(out.data(), digest.data(), digest.size());
}

// `data` may be null when `size` is 0, as in ComputeHash() below: a string_view of a null pointer
// and length 0 is valid and stands for no bytes.
std::string HashBytes(const void* data, std::size_t size) noexcept {
  HashText text;
  WriteHash({static_cast<const char*>(data), size}, text);
  return {text.data(), text.size()};
}

namespace {

// The decimal digits of an integer, with "-" when negative, hashed.
template <class Integer>
std::string hashDecimal(Integer value) noexcept {
  std::array<char, 24> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  (void)ec;  // 24 characters hold every 64-bit integer
  // to_chars writes no terminating zero, so the length comes from `end`: -42 hashes the three
  // bytes "-42", and so gives the same hash as that text.
  return HashBytes(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

}  // namespace

std::string HashSigned(long long value) noexcept { return hashDecimal(value); }

std::string HashUnsigned(unsigned long long value) noexcept { return hashDecimal(value); }

}  // namespace detail

std::string ComputeHash() noexcept { return detail::HashBytes(nullptr, 0); }

std::string ComputeHash(std::nullopt_t /*absent*/) noexcept { return ComputeHash(); }

std::string ComputeHash(std::string_view text) noexcept { return detail::HashBytes(text.data(), text.size()); }

// Null counts as an absent value, since a string_view cannot be made from a null pointer. Other
// text ends at its first zero byte; text holding zero bytes needs the string_view overload.
std::string ComputeHash(const char* text) noexcept {
  return text == nullptr ? ComputeHash() : ComputeHash(std::string_view(text));
}

std::string ComputeHash(const std::string& text) noexcept { return ComputeHash(std::string_view(text)); }

std::string ComputeHash(std::span<const std::byte> bytes) noexcept {
  return detail::HashBytes(bytes.data(), bytes.size());
}

std::string ComputeHash(std::span<const std::uint8_t> bytes) noexcept {
  return detail::HashBytes(bytes.data(), bytes.size());
}

std::string ComputeHash(const std::vector<std::uint8_t>& bytes) noexcept {
  return detail::HashBytes(bytes.data(), bytes.size());
}

// Both literals decay to const char*, which picks the pointer overload, so true hashes like the
// text "true".
std::string ComputeHash(bool value) noexcept { return ComputeHash(value ? "true" : "false"); }

std::string TextForm(double value) noexcept {
  std::string text;
  numeric::AppendShortest(text, value);
  return text;
}

std::string ComputeHash(double value) noexcept { return ComputeHash(TextForm(value)); }

// Not passed through TextForm, whose parameter would widen the float to a double first: 0.1f would
// then be formatted as 0.10000000149011612.
std::string ComputeHash(float value) noexcept {
  std::string text;
  numeric::AppendShortest(text, value);
  return ComputeHash(text);
}

}  // namespace visagen
