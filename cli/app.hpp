// One run of the program: parse the options, generate, export, deliver.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace visagen::cli {

// Where a run's output goes: the real streams and file system in the
// program, memory in tests and fuzzing.
class Output {
 public:
  virtual ~Output() = default;

  // All bytes to standard output; the system's reason when that fails.
  virtual std::optional<std::string> Stdout(std::span<const std::uint8_t> bytes) = 0;
  virtual void Stderr(std::string_view text) = 0;
  // The whole file, created or replaced, with mode 0644 (less the umask);
  // on failure "<operation> <path>: <reason>", the operation being open,
  // write, close or rename, and an existing file is then left as it was.
  virtual std::optional<std::string> File(const std::string& path, std::span<const std::uint8_t> bytes) = 0;

 protected:
  Output() = default;
  Output(const Output&) = default;
  Output& operator=(const Output&) = default;
};

// `arguments` starts with the program name. Returns the exit status:
// 0 delivered (or help), 1 an error of the run, 2 a malformed command line.
int Run(std::span<const std::string_view> arguments, Output& output);

}  // namespace visagen::cli
