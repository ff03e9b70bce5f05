// The program's option parser: -name value, -name=value, --name value and
// --name=value; "--" or the first non-option argument ends the options.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace visagen::common {

enum class IntLiteral { ok, parseError, outOfRange };

// A whole signed 64-bit integer literal: optional sign, then decimal digits,
// or 0x/0X (hexadecimal), 0o/0O or a bare leading 0 (octal), 0b/0B (binary)
// and digits of that base; single underscores between digits or after the
// prefix. Sets `value` only when the result is ok.
IntLiteral ParseIntLiteral(std::string_view text, std::int64_t& value);

// A duration: one or more decimal numbers, each with an optional fraction and
// a unit ("ns", "us", "µs", "ms", "s", "m", "h"), as in 1m15s, 1.5s or 300ms;
// a lone "0" is zero. No sign: durations here are never negative. Sets
// `value` only when the result is ok.
IntLiteral ParseDuration(std::string_view text, std::chrono::nanoseconds& value);
// The shortest such form: 0s, 300ms, 1.5s, 1m15s, 1h0m0s.
std::string FormatDuration(std::chrono::nanoseconds value);

// A byte count: decimal digits, optionally followed by KiB, MiB or GiB. Sets
// `value` only when the result is ok.
IntLiteral ParseByteSize(std::string_view text, std::uint64_t& value);
// The largest unit that divides it: 0, 1000, 16KiB, 64MiB.
std::string FormatByteSize(std::uint64_t value);

class FlagSet {
 public:
  enum class Outcome { ok, help, failed };
  struct ParseResult {
    Outcome outcome = Outcome::ok;
    std::string message;  // for failed: the one-line reason, without line break
  };

  explicit FlagSet(std::string programName) : programName_(std::move(programName)) {}

  // Options write their value into the target, which holds the default until then.
  void String(std::string name, std::string* target, std::string usage);
  void Int64(std::string name, std::int64_t* target, std::string usage);
  // "-name" alone sets true; "-name=false" (or 0, f, F, FALSE, False) false.
  // A boolean never takes the next argument as its value.
  void Bool(std::string name, bool* target, std::string usage);
  void Duration(std::string name, std::chrono::nanoseconds* target, std::string usage);
  void ByteSize(std::string name, std::uint64_t* target, std::string usage);

  // Reads the arguments after the program name; the last occurrence of an
  // option wins.
  ParseResult Parse(std::span<const std::string_view> arguments);

  // Sets one option from a text given elsewhere (an environment variable),
  // with the same checks and messages as on the command line; a name that is
  // not defined fails.
  ParseResult Set(std::string_view name, std::string_view value);

  // The option names, in the order they were defined.
  [[nodiscard]] std::vector<std::string> Names() const;

  // "Usage of <program>:" and one entry per option in name order.
  [[nodiscard]] std::string Usage() const;

 private:
  enum class Kind { text, integer, boolean, duration, byteSize };
  struct Flag {
    std::string name;
    std::string usage;
    Kind kind = Kind::text;
    void* target = nullptr;    // of the type that kind names
    std::string defaultValue;  // in text form
  };

  Flag* find(std::string_view name);
  static ParseResult assign(Flag& flag, std::string_view value);

  std::string programName_;
  std::vector<Flag> flags_;
};

}  // namespace visagen::common
