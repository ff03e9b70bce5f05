/*
 * Holds a program's command-line options and the text forms of their values: integers, durations,
 * byte sizes and booleans. Options are registered first, each tying a name to a variable owned by
 * the caller, whose value at that moment is kept as the default to show. Parsing then looks up
 * each name and hands its text to one shared assignment step, which picks the parser by the
 * option's kind and writes straight into the caller's variable. The parsers tell malformed text
 * from a value that is out of range, and both end up in the error message. The formatters write
 * defaults in a form the matching parsers read back.
 */
#include "programs/common/flags.hpp"

#include <algorithm>

#include "programs/common/quote.hpp"

namespace visagen::common {
namespace {

// Gives 0 to 35 for digits and letters of either case. The 99 for anything else is above every
// base used here, so the caller's single test against the base also rejects foreign characters.
int digitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  const char lower = static_cast<char>(c | 0x20);
  if (lower >= 'a' && lower <= 'z') {
    return lower - 'a' + 10;
  }
  return 99;
}

}  // namespace

// Takes an optional sign, an optional base prefix and digits with single underscores between them.
// The value is written only on success, so a caller's default survives bad text.
IntLiteral ParseIntLiteral(std::string_view text, std::int64_t& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  bool prefixed = false;
  // A lone "0" is too short for this branch and stays decimal, otherwise its only digit would be
  // stripped as a prefix. With "017" the zero goes and "17" is read in base 8, giving 15, while
  // "08" fails because 8 is no octal digit.
  if (text.size() > 1 && text.front() == '0') {
    prefixed = true;
    // Setting bit 0x20 folds capital letters to small ones, so "0X1F" reads like "0x1F".
    switch (text[1] | 0x20) {
      case 'x':
        base = 16;
        text.remove_prefix(2);
        break;
      case 'o':
        base = 8;
        text.remove_prefix(2);
        break;
      case 'b':
        base = 2;
        text.remove_prefix(2);
        break;
      default:  // a bare leading 0 makes the literal octal
        base = 8;
        text.remove_prefix(1);
        break;
    }
  }
  // Catches a bare sign, a prefix without digits such as "0x", and a trailing underscore. A
  // leading underscore is allowed just after a prefix, so "0x_ff" and "0_7" pass and "_7" does
  // not.
  if (text.empty() || text.back() == '_' || (text.front() == '_' && !prefixed)) {
    return IntLiteral::parseError;
  }

  // Check the whole text first: a malformed literal is a parse error even
  // when its digits alone would overflow.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63U : (std::uint64_t{1} << 63U) - 1;
  // The magnitude is gathered unsigned because the negative side reaches 2^63, one more than a
  // signed 64-bit integer can hold as a positive number.
  std::uint64_t magnitude = 0;
  bool overflow = false;
  char previous = '\0';
  for (const char c : text) {
    if (c == '_') {
      if (previous == '_') {
        return IntLiteral::parseError;
      }
      previous = c;
      continue;
    }
    const auto digit = static_cast<unsigned>(digitValue(c));
    if (digit >= base) {
      return IntLiteral::parseError;
    }
    previous = c;
    // Tests before multiplying, so the product cannot wrap. For 9223372036854775808 the last step
    // has magnitude 922337203685477580 and digit 8: the positive limit gives (limit - 8) / 10 =
    // 922337203685477579, an overflow, while the negative limit gives ...580, which fits.
    if (overflow || magnitude > (limit - digit) / base) {
      overflow = true;
      continue;
    }
    magnitude = magnitude * base + digit;
  }
  if (overflow) {
    return IntLiteral::outOfRange;
  }
  // Negating while unsigned avoids signed overflow: for 2^63 the result is 2^63 again, which
  // converts to the smallest 64-bit integer.
  value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return IntLiteral::ok;
}

namespace {

// Whole-number arithmetic that reports overflow instead of wrapping.
bool multiplyAdd(std::uint64_t& total, std::uint64_t a, std::uint64_t b) {
  // Computes total += a * b. When only the addition overflows, total is left holding the wrapped
  // sum, so callers must discard it after false.
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) {
    return false;
  }
  return !__builtin_add_overflow(total, product, &total);
}

// number = number * 10 + the digit, or false on overflow.
bool appendDigit(std::uint64_t& number, char digit) {
  // Works on a copy so that number keeps its old value when the step overflows.
  auto total = static_cast<std::uint64_t>(digit - '0');
  if (!multiplyAdd(total, number, 10)) {
    return false;
  }
  number = total;
  return true;
}

struct DurationUnit {
  std::string_view name;
  std::uint64_t nanoseconds;
};
// Longer names first, so that "ms" is not read as "m" followed by "s".
constexpr DurationUnit kDurationUnits[] = {
    {"ns", 1},           {"us", 1000},      {"\xC2\xB5s", 1000},  // micro sign
    {"\xCE\xBCs", 1000},                                          // Greek mu
    {"ms", 1000000},     {"s", 1000000000}, {"m", 60ULL * 1000000000}, {"h", 3600ULL * 1000000000},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Reads one or more number-and-unit pairs and adds them up, so "1h30m" is 5400 seconds. Units may
// repeat and come in any order. There is no sign: "-1s" fails because no digit comes first.
IntLiteral ParseDuration(std::string_view text, std::chrono::nanoseconds& value) {
  // Zero is the one number accepted without a unit.
  if (text == "0") {
    value = std::chrono::nanoseconds::zero();
    return IntLiteral::ok;
  }
  if (text.empty()) {
    return IntLiteral::parseError;
  }
  // Checked in full before any overflow is reported, as for integers.
  constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count());
  std::uint64_t total = 0;
  bool overflow = false;
  while (!text.empty()) {
    std::string_view whole;
    std::string_view fraction;
    std::size_t i = 0;
    while (i < text.size() && isDigit(text[i])) {
      ++i;
    }
    whole = text.substr(0, i);
    if (i < text.size() && text[i] == '.') {
      const std::size_t start = ++i;
      while (i < text.size() && isDigit(text[i])) {
        ++i;
      }
      fraction = text.substr(start, i - start);
    }
    // One side of the point may be missing, so ".5s" and "1.s" are good, but a lone "." or a unit
    // without a number is not.
    if (whole.empty() && fraction.empty()) {
      return IntLiteral::parseError;
    }
    text.remove_prefix(i);
    const DurationUnit* unit = nullptr;
    for (const DurationUnit& candidate : kDurationUnits) {
      // Keeps the longest name that matches, wherever it stands in the table: "ms" fits both "m"
      // and "ms", and taking "m" would leave a stray "s" to fail on the next round.
      if (text.starts_with(candidate.name) && (unit == nullptr || candidate.name.size() > unit->name.size())) {
        unit = &candidate;
      }
    }
    if (unit == nullptr) {
      return IntLiteral::parseError;
    }
    text.remove_prefix(unit->name.size());
    // After an overflow the sums no longer matter, but the loop goes on so that malformed text
    // further along is still reported as a parse error.
    if (overflow) {
      continue;
    }
    std::uint64_t number = 0;
    for (const char c : whole) {
      overflow = overflow || !appendDigit(number, c);
    }
    overflow = overflow || !multiplyAdd(total, number, unit->nanoseconds);
    // The fraction's digits beyond a nanosecond are dropped.
    std::uint64_t scale = unit->nanoseconds;
    // Each digit is worth a tenth of the one before. For "1.5s" the whole part adds 1000000000,
    // then scale becomes 100000000 and the digit 5 adds 500000000.
    for (const char c : fraction) {
      scale /= 10;
      if (scale == 0) {
        break;
      }
      overflow = overflow || !multiplyAdd(total, static_cast<std::uint64_t>(c - '0'), scale);
    }
    // The sum may fit 64 unsigned bits and still exceed the signed count of nanoseconds. Without
    // this test it would turn negative in the cast below.
    overflow = overflow || total > limit;
  }
  if (overflow) {
    return IntLiteral::outOfRange;
  }
  value = std::chrono::nanoseconds(static_cast<std::int64_t>(total));
  return IntLiteral::ok;
}

// Below one second a single unit is used, as in "1.5ms"; from there on hours, minutes and seconds,
// as in "1h30m0s". Negative durations are shown as "0s".
std::string FormatDuration(std::chrono::nanoseconds value) {
  auto n = static_cast<std::uint64_t>(value.count() < 0 ? 0 : value.count());
  if (n == 0) {
    return "0s";
  }
  // Digits of n / 10^digits with the fraction's trailing zeros dropped.
  const auto decimal = [](std::uint64_t number, std::size_t digits) {
    std::string text = std::to_string(number);
    // Pads with zeros until at least one digit stands before the point. In 60.5 seconds the
    // seconds part is 500000000 with 9 digits, which becomes "0500000000" and then "0.5".
    if (text.size() <= digits) {
      text = std::string(digits + 1 - text.size(), '0') + text;
    }
    const std::string whole = text.substr(0, text.size() - digits);
    std::string fraction = text.substr(text.size() - digits);
    while (!fraction.empty() && fraction.back() == '0') {
      fraction.pop_back();
    }
    return fraction.empty() ? whole : whole + "." + fraction;
  };
  if (n < 1000) {
    return std::to_string(n) + "ns";
  }
  if (n < 1000000) {
    return decimal(n, 3) + "\xC2\xB5s";
  }
  if (n < 1000000000) {
    return decimal(n, 6) + "ms";
  }
  constexpr std::uint64_t second = 1000000000;
  const std::uint64_t hours = n / (3600 * second);
  const std::uint64_t minutes = n / (60 * second) % 60;
  std::string text;
  if (hours > 0) {
    text = std::to_string(hours) + "h";
  }
  // Minutes are written whenever hours are, even when zero, so 3605 seconds reads "1h0m5s". Hours
  // are not split into days.
  if (hours > 0 || minutes > 0) {
    text += std::to_string(minutes) + "m";
  }
  return text + decimal(n % (60 * second), 9) + "s";
}

namespace {

struct ByteUnit {
  std::string_view name;
  unsigned shift;
};
// Largest first: FormatByteSize takes the first unit that divides the value, so another order
// would print 1 GiB as a count of a smaller unit.
constexpr ByteUnit kByteUnits[] = {{"GiB", 30}, {"MiB", 20}, {"KiB", 10}};

}  // namespace

// Takes plain decimal digits with an optional, case-sensitive unit, so "64MiB" is 64 << 20 =
// 67108864. Signs, fractions and spaces are parse errors, as is a unit alone.
IntLiteral ParseByteSize(std::string_view text, std::uint64_t& value) {
  unsigned shift = 0;
  for (const ByteUnit& unit : kByteUnits) {
    if (text.ends_with(unit.name)) {
      shift = unit.shift;
      text.remove_suffix(unit.name.size());
      break;
    }
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit)) {
    return IntLiteral::parseError;
  }
  std::uint64_t number = 0;
  bool overflow = false;
  for (const char c : text) {
    overflow = overflow || !appendDigit(number, c);
  }
  // Compares before shifting, since the shift would silently drop high bits. With GiB the largest
  // number accepted is 2^34 - 1.
  if (overflow || number > (UINT64_MAX >> shift)) {
    return IntLiteral::outOfRange;
  }
  value = number << shift;
  return IntLiteral::ok;
}

// Uses a unit only when the value is an exact multiple, so nothing is rounded: 1572864 gives
// "1536KiB", but 1536 stays "1536".
std::string FormatByteSize(std::uint64_t value) {
  for (const ByteUnit& unit : kByteUnits) {
    const std::uint64_t size = std::uint64_t{1} << unit.shift;
    // Zero is divisible by every unit and would print as "0GiB". Usage relies on the plain "0" to
    // recognise a zero default.
    if (value != 0 && value % size == 0) {
      return std::to_string(value / size) + std::string(unit.name);
    }
  }
  return std::to_string(value);
}

namespace {

// The spellings of a boolean option's value.
IntLiteral parseBool(std::string_view text, bool& value) {
  // Spellings match exactly, so "tRUE" or "yes" is a parse error and leaves the value alone.
  if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" || text == "True") {
    value = true;
  } else if (text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" || text == "False") {
    value = false;
  } else {
    return IntLiteral::parseError;
  }
  return IntLiteral::ok;
}

}  // namespace

// The target is read here for the default text and written when the option is set, so it must hold
// its default before registration and outlive every later Parse or Set. The kind must match the
// target's type, because assign casts the pointer back by kind alone.
void FlagSet::String(std::string name, std::string* target, std::string usage) {
  flags_.push_back({std::move(name), std::move(usage), Kind::text, target, *target});
}

// NOLINTNEXTLINE(readability-non-const-parameter): written through when the option is parsed
void FlagSet::Int64(std::string name, std::int64_t* target, std::string usage) {
  flags_.push_back({std::move(name), std::move(usage), Kind::integer, target, std::to_string(*target)});
}

// NOLINTNEXTLINE(readability-non-const-parameter): written through when the option is parsed
void FlagSet::Bool(std::string name, bool* target, std::string usage) {
  flags_.push_back({std::move(name), std::move(usage), Kind::boolean, target, *target ? "true" : "false"});
}

// NOLINTNEXTLINE(readability-non-const-parameter): written through when the option is parsed
void FlagSet::Duration(std::string name, std::chrono::nanoseconds* target, std::string usage) {
  flags_.push_back({std::move(name), std::move(usage), Kind::duration, target, FormatDuration(*target)});
}

// NOLINTNEXTLINE(readability-non-const-parameter): written through when the option is parsed
void FlagSet::ByteSize(std::string name, std::uint64_t* target, std::string usage) {
  flags_.push_back({std::move(name), std::move(usage), Kind::byteSize, target, FormatByteSize(*target)});
}

std::vector<std::string> FlagSet::Names() const {
  std::vector<std::string> names;
  for (const Flag& flag : flags_) {
    names.push_back(flag.name);
  }
  return names;
}

FlagSet::Flag* FlagSet::find(std::string_view name) {
  // With a name registered twice the first one is found; the later one still shows up in Names and
  // Usage.
  const auto it = std::find_if(flags_.begin(), flags_.end(), [&](const Flag& f) { return f.name == name; });
  return it == flags_.end() ? nullptr : &*it;
}

// Handles options from left to right and stops at the first argument that is not one; a lone "-"
// counts as such. One or two leading dashes mean the same. Options set before a failure keep their
// new values.
FlagSet::ParseResult FlagSet::Parse(std::span<const std::string_view> arguments) {
  while (!arguments.empty()) {
    const std::string_view argument = arguments.front();
    if (argument.size() < 2 || argument.front() != '-') {
      break;
    }
    std::size_t dashes = 1;
    if (argument[1] == '-') {
      dashes = 2;
      if (argument.size() == 2) {  // "--" ends the options and is consumed
        break;
      }
    }
    std::string_view name = argument.substr(dashes);
    if (name.empty() || name.front() == '-' || name.front() == '=') {
      return {Outcome::failed, "bad flag syntax: " + std::string(argument)};
    }
    arguments = arguments.subspan(1);

    bool hasValue = false;
    std::string_view value;
    // Splits at the first equals sign, so "-x=a=b" gives x the value "a=b". For "-x=" the value is
    // empty but present, so the next argument is not taken.
    if (const std::size_t equals = name.find('=', 1); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      hasValue = true;
    }
    Flag* flag = find(name);
    if (flag == nullptr) {
      // Reached only when the name is not registered, so a program can define its own "h" or
      // "help".
      if (name == "help" || name == "h") {
        return {Outcome::help, {}};
      }
      return {Outcome::failed, "flag provided but not defined: -" + std::string(name)};
    }
    // A boolean never takes the following argument. "-v false" sets v to true and then stops at
    // "false"; switching it off needs "-v=false".
    if (!hasValue && flag->kind == Kind::boolean) {
      value = "true";
      hasValue = true;
    }
    if (!hasValue) {
      if (arguments.empty()) {
        return {Outcome::failed, "flag needs an argument: -" + std::string(name)};
      }
      value = arguments.front();  // whatever it looks like, even "-x"
      arguments = arguments.subspan(1);
    }
    if (ParseResult result = assign(*flag, value); result.outcome != Outcome::ok) {
      return result;
    }
  }
  return {};
}

// Sets one option by name through the same assign step as Parse, so the accepted texts and error
// messages are the same. "help" has no special meaning here.
FlagSet::ParseResult FlagSet::Set(std::string_view name, std::string_view value) {
  Flag* flag = find(name);
  if (flag == nullptr) {
    return {Outcome::failed, "flag provided but not defined: -" + std::string(name)};
  }
  return assign(*flag, value);
}

FlagSet::ParseResult FlagSet::assign(Flag& flag, std::string_view value) {
  // Each parser sets the target only when the text is good.
  IntLiteral parsed = IntLiteral::ok;
  switch (flag.kind) {
    case Kind::text:
      static_cast<std::string*>(flag.target)->assign(value);
      break;
    case Kind::integer:
      parsed = ParseIntLiteral(value, *static_cast<std::int64_t*>(flag.target));
      break;
    case Kind::boolean:
      parsed = parseBool(value, *static_cast<bool*>(flag.target));
      break;
    case Kind::duration:
      parsed = ParseDuration(value, *static_cast<std::chrono::nanoseconds*>(flag.target));
      break;
    case Kind::byteSize:
      parsed = ParseByteSize(value, *static_cast<std::uint64_t*>(flag.target));
      break;
  }
  // Text options never change parsed, so any string is accepted for them, the empty one included.
  if (parsed == IntLiteral::ok) {
    return {};
  }
  return {Outcome::failed, "invalid value " + Quote(value) + " for flag -" + flag.name +
                               (parsed == IntLiteral::parseError ? ": parse error" : ": value out of range")};
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + programName_ + ":\n";
  // Sorts pointers rather than the options themselves, so the registration order that Names
  // returns is kept.
  std::vector<const Flag*> sorted;
  for (const Flag& flag : flags_) {
    sorted.push_back(&flag);
  }
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* flag : sorted) {
    // Indexed by the numeric value of Kind, as is kZeroes below: a new or moved kind needs both
    // lists changed to match.
    static constexpr const char* kKindWords[] = {" string", " int", "", " duration", " size"};
    std::string entry = "  -" + flag->name + kKindWords[static_cast<int>(flag->kind)];
    // An entry of at most four characters keeps its help on the same line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    entry += flag->usage;
    // A default equal to its kind's zero is not shown. These texts must stay the same as what
    // registration stores, such as "0s" from FormatDuration, or zero defaults would start to
    // appear.
    static constexpr const char* kZeroes[] = {"", "0", "false", "0s", "0"};
    if (flag->defaultValue != kZeroes[static_cast<int>(flag->kind)]) {
      entry += " (default ";
      entry += flag->kind == Kind::text ? Quote(flag->defaultValue) : flag->defaultValue;
      entry += ')';
    }
    out += entry;
    out += '\n';
  }
  return out;
}

}  // namespace visagen::common
