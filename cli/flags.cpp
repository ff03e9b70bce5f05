/*
 * Parses command-line options into variables that the caller owns. String and Int64 register an
 * option with a pointer to its variable and a text copy of its default; Parse then walks the
 * arguments and writes through those pointers, with ParseIntLiteral reading the integers, and
 * Usage lists what was registered. Options must be registered before Parse, and their variables
 * must live until it returns. Parse stops at the first error, and options stored before it keep
 * their new values.
 */
#include "cli/flags.hpp"

#include <algorithm>

#include "cli/quote.hpp"

namespace visagen::cli {
namespace {

// Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 15. The 99 lies above every
// base in use, so the caller's one digit check also rejects characters that are no digit at all.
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

IntLiteral ParseIntLiteral(std::string_view text, std::int64_t& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  bool prefixed = false;
  // A lone "0" is too short to carry a prefix and stays decimal. "017" loses its 0 and reads as
  // octal 15, while "08" fails because 8 is no octal digit.
  if (text.size() > 1 && text.front() == '0') {
    prefixed = true;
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
  // Nothing is left of "-" or "0x", so both fail. A leading underscore needs a prefix before it:
  // "0_7" is 7, "_7" is an error.
  if (text.empty() || text.back() == '_' || (text.front() == '_' && !prefixed)) {
    return IntLiteral::parseError;
  }

  // Check the whole text first: a malformed literal is a parse error even
  // when its digits alone would overflow.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63U : (std::uint64_t{1} << 63U) - 1;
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
    // The quotient is the largest magnitude that can still take this digit. For
    // 9223372036854775808 the last step compares 922337203685477580 with (9223372036854775807 - 8)
    // / 10 = 922337203685477579 and overflows; with a minus sign the limit is one higher, the
    // quotient is 922337203685477580, and the number fits.
    if (overflow || magnitude > (limit - digit) / base) {
      overflow = true;
      continue;
    }
    magnitude = magnitude * base + digit;
  }
  if (overflow) {
    return IntLiteral::outOfRange;
  }
  // Negating while unsigned lets a magnitude of 2^63 become the lowest int64 without signed
  // overflow.
  value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return IntLiteral::ok;
}

// The default is read from the target now, so the variable must be set before this call; Usage
// still shows that copy after Parse has changed the variable.
void FlagSet::String(std::string name, std::string* target, std::string usage) {
  flags_.push_back({std::move(name), std::move(usage), target, nullptr, *target});
}

// NOLINTNEXTLINE(readability-non-const-parameter): written through when the option is parsed
void FlagSet::Int64(std::string name, std::int64_t* target, std::string usage) {
  flags_.push_back({std::move(name), std::move(usage), nullptr, target, std::to_string(*target)});
}

// The pointer leads into flags_, so registering another option may invalidate it.
FlagSet::Flag* FlagSet::find(std::string_view name) {
  const auto it = std::find_if(flags_.begin(), flags_.end(), [&](const Flag& f) { return f.name == name; });
  return it == flags_.end() ? nullptr : &*it;
}

FlagSet::ParseResult FlagSet::Parse(std::span<const std::string_view> arguments) {
  while (!arguments.empty()) {
    const std::string_view argument = arguments.front();
    // A lone "-" counts as an ordinary argument and ends the options too.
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
    // The first '=' splits, so "-value=a=b" yields "a=b". "-value=" yields an empty value and does
    // not take the next argument.
    if (const std::size_t equals = name.find('=', 1); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      hasValue = true;
    }
    Flag* flag = find(name);
    if (flag == nullptr) {
      // Reached after the lookup, so a registered option named help or h takes precedence.
      if (name == "help" || name == "h") {
        return {Outcome::help, {}};
      }
      return {Outcome::failed, "flag provided but not defined: -" + std::string(name)};
    }
    if (!hasValue) {
      if (arguments.empty()) {
        return {Outcome::failed, "flag needs an argument: -" + std::string(name)};
      }
      value = arguments.front();  // whatever it looks like, even "-x"
      arguments = arguments.subspan(1);
    }
    if (flag->text != nullptr) {
      flag->text->assign(value);
      continue;
    }
    std::int64_t number = 0;
    switch (ParseIntLiteral(value, number)) {
      case IntLiteral::ok:
        *flag->integer = number;
        break;
      case IntLiteral::parseError:
        return {Outcome::failed, "invalid value " + Quote(value) + " for flag -" + flag->name + ": parse error"};
      case IntLiteral::outOfRange:
        return {Outcome::failed, "invalid value " + Quote(value) + " for flag -" + flag->name + ": value out of range"};
    }
  }
  return {};
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + programName_ + ":\n";
  std::vector<const Flag*> sorted;
  for (const Flag& flag : flags_) {
    sorted.push_back(&flag);
  }
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* flag : sorted) {
    std::string entry = "  -" + flag->name + (flag->text != nullptr ? " string" : " int");
    // An entry of at most four characters keeps its help on the same line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    entry += flag->usage;
    // An empty text or a 0 is not worth showing as a default.
    const bool zero = flag->text != nullptr ? flag->defaultValue.empty() : flag->defaultValue == "0";
    if (!zero) {
      entry += " (default ";
      entry += flag->text != nullptr ? Quote(flag->defaultValue) : flag->defaultValue;
      entry += ')';
    }
    out += entry;
    out += '\n';
  }
  return out;
}

}  // namespace visagen::cli
