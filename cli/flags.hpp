// The program's option parser: -name value, -name=value, --name value and
// --name=value; "--" or the first non-option argument ends the options.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace visagen::cli {

enum class IntLiteral { ok, parseError, outOfRange };

// A whole signed 64-bit integer literal: optional sign, then decimal digits,
// or 0x/0X (hexadecimal), 0o/0O or a bare leading 0 (octal), 0b/0B (binary)
// and digits of that base; single underscores between digits or after the
// prefix. Sets `value` only when the result is ok.
IntLiteral ParseIntLiteral(std::string_view text, std::int64_t& value);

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

  // Reads the arguments after the program name; the last occurrence of an
  // option wins.
  ParseResult Parse(std::span<const std::string_view> arguments);

  // "Usage of <program>:" and one entry per option in name order.
  [[nodiscard]] std::string Usage() const;

 private:
  struct Flag {
    std::string name;
    std::string usage;
    std::string* text = nullptr;
    std::int64_t* integer = nullptr;
    std::string defaultValue;  // in text form
  };

  Flag* find(std::string_view name);

  std::string programName_;
  std::vector<Flag> flags_;
};

}  // namespace visagen::cli
