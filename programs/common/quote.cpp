/*
 * Turns a text of arbitrary bytes into a double-quoted, escaped form. Quote walks the input from
 * the front: each step takes one ASCII byte, one sequence that decodeUTF8 accepts, or one byte
 * that begins none, and appends it as it is or escaped. IsPrintable makes that choice for code
 * points, with a direct check for ASCII and a binary search of a range table above it.
 */
#include "programs/common/quote.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace visagen::common {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// IsPrintable bisects this table, so the ranges must ascend and must not overlap.
constexpr Range kPrintable[] = {
#include "programs/common/printable_table.inc"
};

constexpr char kHex[] = "0123456789abcdef";

// One well-formed UTF-8 sequence at the start of `text`: its code point and
// length, or length 0 when the first byte does not begin one (overlong
// forms, surrogates and values above U+10FFFF included).
struct Decoded {
  char32_t codePoint = 0;
  std::size_t length = 0;
};

// `text` must not be empty. The lead byte sets the length and the bounds of the second byte; each
// later byte adds 6 bits: C3 A9 gives 0x03 << 6 | 0x29 = U+00E9.
Decoded decodeUTF8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(0);
  std::size_t length = 0;
  char32_t codePoint = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    codePoint = b0 & 0x1FU;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    codePoint = b0 & 0x0FU;
    low = b0 == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
    high = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    codePoint = b0 & 0x07U;
    low = b0 == 0xF0 ? 0x90 : 0x80;   // no overlong forms
    high = b0 == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
  } else {
    return {};
  }
  if (text.size() < length) {
    return {};
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(i);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) {
      return {};
    }
    codePoint = (codePoint << 6U) | (b & 0x3FU);
  }
  return {codePoint, length};
}

// Writes exactly `digits` digits, highest first: 0x200B with 4 digits gives 200b.
void appendHex(std::string& out, char prefix, std::uint32_t value, int digits) {
  out += '\\';
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += kHex[(value >> static_cast<unsigned>(shift)) & 0xFU];
  }
}

void appendEscaped(std::string& out, char32_t c) {
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) {
    appendHex(out, 'x', c, 2);
  } else if (c < 0x10000) {
    // U+0080 to U+00FF come here too, which leaves \x80 and up to bytes that are not valid UTF-8.
    appendHex(out, 'u', c, 4);
  } else {
    appendHex(out, 'U', c, 8);
  }
}

}  // namespace

bool IsPrintable(char32_t codePoint) {
  if (codePoint < 0x80) {
    return codePoint >= 0x20 && codePoint < 0x7F;
  }
  // Finds the first range that starts after the code point; only the one before it can contain it.
  // With ranges 10-20 and 30-40, 25 finds the second, and the first ends at 20, so the answer is
  // false.
  const auto* range = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), codePoint,
                                       [](char32_t c, const Range& r) { return c < r.first; });
  return range != std::begin(kPrintable) && codePoint <= std::prev(range)->last;
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    char32_t c = first;
    std::size_t length = 1;
    if (first >= 0x80) {
      const Decoded decoded = decodeUTF8(text);
      if (decoded.length == 0) {
        appendHex(out, 'x', first, 2);  // a byte that begins no valid sequence
        // Only this byte is consumed, so the next gets its own try: E2 82 41 gives \xe2\x82A.
        text.remove_prefix(1);
        continue;
      }
      c = decoded.codePoint;
      length = decoded.length;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (IsPrintable(c)) {
      out.append(text.substr(0, length));
    } else {
      appendEscaped(out, c);
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

}  // namespace visagen::common
