// Captures a run of the program in memory.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "cli/app.hpp"

namespace visagen::testing {

// Collects what a run writes in strings, with standard output and error appended and files kept by
// path; a failure text set beforehand is returned instead, and nothing is stored.
class MemoryOutput final : public cli::Output {
 public:
  std::optional<std::string> Stdout(std::span<const std::uint8_t> bytes) override {
    if (stdoutFailure) {
      return stdoutFailure;
    }
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return std::nullopt;
  }
  void Stderr(std::string_view text) override { err.append(text); }
  std::optional<std::string> File(const std::string& path, std::span<const std::uint8_t> bytes) override {
    if (fileFailure) {
      return fileFailure;
    }
    // Replaces earlier content, so a second write to the same path leaves only the later bytes.
    files[path].assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return std::nullopt;
  }

  std::string out;
  std::string err;
  std::map<std::string, std::string> files;
  std::optional<std::string> stdoutFailure;
  std::optional<std::string> fileFailure;
};

}  // namespace visagen::testing
