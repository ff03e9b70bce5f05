// Every finite binary floating-point value m x 2^e is a finite decimal:
// m x 2^e itself when e >= 0, and m x 5^-e x 10^e when e < 0. This file
// writes out those digits with a small base-10^9 integer (at most 767
// digits for a double) and rounds on the exact digits, so that no step
// depends on the platform's floating-point formatting or parsing:
//
//   fixed:    drop the digits after the asked position, round half to even;
//   shortest: for 1, 2, ... significant digits, the rounded value, and the
//             next one across the value, are the only candidates nearest
//             the value; the first one strictly inside the interval of
//             decimals that read back as the value (its ends included when
//             the significand is even, as a correctly rounding reader
//             rounds halfway cases to even) is the answer.
//
// Slow next to Ryu (microseconds per number), and used only where numbers
// are formatted rarely: hashing a float value, an error message, a cache key.
#include "numeric/exact_decimal.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace visagen::numeric {
namespace {

constexpr std::uint32_t kLimb = 1000000000;

// The bits of a float (std::bit_cast, which not every standard library has).
template <class Bits, class F>
Bits bitsOf(F value) {
  static_assert(sizeof(Bits) == sizeof(F));
  Bits bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A decimal: the value digits x 10^scale; digits without leading zeros.
struct Decimal {
  std::string digits;
  int scale = 0;
};

// m x 2^e as exact decimal digits.
Decimal exactValue(std::uint64_t m, int e) {
  std::vector<std::uint32_t> limbs;  // base 10^9, least significant first
  for (std::uint64_t v = m; v != 0; v /= kLimb) {
    limbs.push_back(static_cast<std::uint32_t>(v % kLimb));
  }
  const auto multiply = [&limbs](std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs) {
      const std::uint64_t x = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(x % kLimb);
      carry = x / kLimb;
    }
    for (; carry != 0; carry /= kLimb) {
      limbs.push_back(static_cast<std::uint32_t>(carry % kLimb));
    }
  };
  Decimal d;
  if (e >= 0) {
    for (; e >= 29; e -= 29) {
      multiply(std::uint32_t{1} << 29U);
    }
    multiply(std::uint32_t{1} << static_cast<unsigned>(e));
  } else {
    d.scale = e;
    int k = -e;
    for (; k >= 13; k -= 13) {
      multiply(1220703125);  // 5^13
    }
    std::uint32_t power = 1;
    for (; k > 0; --k) {
      power *= 5;
    }
    multiply(power);
  }
  if (limbs.empty()) {
    d.digits.assign(1, '0');
    return d;
  }
  d.digits = std::to_string(limbs.back());
  for (std::size_t i = limbs.size() - 1; i-- > 0;) {
    const std::string part = std::to_string(limbs[i]);
    d.digits.append(9 - part.size(), '0');
    d.digits += part;
  }
  while (d.digits.size() > 1 && d.digits.back() == '0') {
    d.digits.pop_back();
    ++d.scale;
  }
  return d;
}

// -1, 0 or 1 as a < b, a == b, a > b, for positive decimals.
int compare(const Decimal& a, const Decimal& b) {
  const auto top = [](const Decimal& d) { return static_cast<int>(d.digits.size()) + d.scale; };
  if (top(a) != top(b)) {
    return top(a) < top(b) ? -1 : 1;
  }
  const std::size_t n = std::max(a.digits.size(), b.digits.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = i < a.digits.size() ? a.digits[i] : '0';
    const char y = i < b.digits.size() ? b.digits[i] : '0';
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  return 0;
}

// Whether to round up when `kept` digits stay and the rest of `digits` goes:
// above half, or exactly half and the last kept digit odd.
bool roundsUp(const std::string& digits, std::size_t kept) {
  if (kept >= digits.size()) {
    return false;
  }
  const char first = digits[kept];
  if (first != '5') {
    return first > '5';
  }
  for (std::size_t i = kept + 1; i < digits.size(); ++i) {
    if (digits[i] != '0') {
      return true;
    }
  }
  return kept > 0 && (digits[kept - 1] - '0') % 2 == 1;
}

// Adds one at the last digit; a carry out of the first digit makes the
// text one longer.
void increment(std::string& digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

// `value` rounded to exactly p significant digits.
Decimal roundTo(const Decimal& value, int p) {
  const auto n = static_cast<int>(value.digits.size());
  Decimal r;
  if (n <= p) {
    r.digits = value.digits + std::string(static_cast<std::size_t>(p - n), '0');
    r.scale = value.scale - (p - n);
    return r;
  }
  r.digits = value.digits.substr(0, static_cast<std::size_t>(p));
  r.scale = value.scale + (n - p);
  if (roundsUp(value.digits, static_cast<std::size_t>(p))) {
    increment(r.digits);
    if (static_cast<int>(r.digits.size()) > p) {  // 99.9 became 100.0
      r.digits.pop_back();
      ++r.scale;
    }
  }
  return r;
}

// The p-digit decimal next to c (p digits) upwards or downwards.
Decimal neighbour(const Decimal& c, bool up) {
  Decimal r = c;
  const std::size_t p = c.digits.size();
  if (up) {
    increment(r.digits);
    if (r.digits.size() > p) {
      r.digits.pop_back();
      ++r.scale;
    }
    return r;
  }
  if (c.digits[0] == '1' && c.digits.find_first_not_of('0', 1) == std::string::npos) {
    // Below a power of ten the p-digit decimals are ten times denser.
    r.digits.assign(p, '9');
    --r.scale;
    return r;
  }
  for (std::size_t i = p; i-- > 0;) {
    if (r.digits[i] != '0') {
      --r.digits[i];
      break;
    }
    r.digits[i] = '9';
  }
  return r;
}

// A finite value of a binary format as m x 2^e (its sign aside), from its
// bits: `fractionBits` stored significand bits under `exponentBits` of
// biased exponent. lowerGapHalf: the value is a power of two above the
// smallest normal one, so its lower neighbour is half as far as its upper.
struct Binary {
  std::uint64_t m;
  int e;
  bool lowerGapHalf;
};
Binary binaryOf(std::uint64_t bits, unsigned fractionBits, unsigned exponentBits) {
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << fractionBits) - 1);
  const auto biased = static_cast<int>((bits >> fractionBits) & ((std::uint64_t{1} << exponentBits) - 1));
  const int bias = (1 << (exponentBits - 1)) - 1 + static_cast<int>(fractionBits);
  if (biased == 0) {  // zero and the subnormals
    return {fraction, 1 - bias, false};
  }
  return {fraction | (std::uint64_t{1} << fractionBits), biased - bias, fraction == 0 && biased > 1};
}

// A positive finite value m x 2^e: its shortest digits, at most maxDigits.
ShortestDigits shortest(Binary b, int maxDigits) {
  if (b.m == 0) {
    return {{'0'}, 1, 0};
  }
  const Decimal value = exactValue(b.m, b.e);
  // The decimals that read back as the value lie between the midpoints to
  // its neighbours; below a power of two the lower neighbour is half as far.
  const Decimal high = exactValue(2 * b.m + 1, b.e - 1);
  const Decimal low = b.lowerGapHalf ? exactValue(4 * b.m - 1, b.e - 2) : exactValue(2 * b.m - 1, b.e - 1);
  const bool endsIncluded = b.m % 2 == 0;
  const auto inside = [&](const Decimal& c) {
    const int above = compare(c, low);
    const int below = compare(c, high);
    return endsIncluded ? above >= 0 && below <= 0 : above > 0 && below < 0;
  };
  ShortestDigits result;
  for (int p = 1; p <= maxDigits; ++p) {
    Decimal c = roundTo(value, p);
    if (!inside(c)) {
      c = neighbour(c, compare(c, value) < 0);
      if (!inside(c)) {
        continue;
      }
    }
    result.exponent = p + c.scale - 1;
    std::size_t count = c.digits.size();
    while (count > 1 && c.digits[count - 1] == '0') {
      --count;
    }
    std::memcpy(result.digits.data(), c.digits.data(), count);
    result.count = static_cast<int>(count);
    return result;
  }
  return result;  // not reached: maxDigits always suffice
}

}  // namespace

ShortestDigits ExactShortest(double value) { return shortest(binaryOf(bitsOf<std::uint64_t>(value), 52, 11), 17); }

ShortestDigits ExactShortest(float value) { return shortest(binaryOf(bitsOf<std::uint32_t>(value), 23, 8), 9); }

void AppendExactFixed(std::string& out, double value, int precision) {
  if (std::signbit(value)) {
    out += '-';
  }
  const Binary b = binaryOf(bitsOf<std::uint64_t>(value), 52, 11);
  const Decimal exact = exactValue(b.m, b.e);
  // The value times 10^precision, rounded to an integer.
  std::string scaled;
  if (exact.scale >= -precision) {
    scaled = exact.digits;
    if (scaled != "0") {
      const int zeros = exact.scale + precision;
      scaled.append(static_cast<std::size_t>(zeros), '0');
    }
  } else {
    const auto dropped = static_cast<std::size_t>(-precision - exact.scale);
    const std::size_t n = exact.digits.size();
    if (dropped > n) {
      scaled.assign(1, '0');  // below a tenth of the last place
    } else {
      scaled = exact.digits.substr(0, n - dropped);
      const bool up = roundsUp(exact.digits, n - dropped);
      if (scaled.empty()) {
        scaled.assign(1, '0');
      }
      if (up) {
        increment(scaled);
      }
    }
  }
  const auto p = static_cast<std::size_t>(precision);
  if (scaled.size() <= p) {
    scaled.insert(0, p + 1 - scaled.size(), '0');
  }
  out.append(scaled, 0, scaled.size() - p);
  if (p > 0) {
    out += '.';
    out.append(scaled, scaled.size() - p, p);
  }
}

}  // namespace visagen::numeric
