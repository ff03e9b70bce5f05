// Output to the process's standard streams and file system.
#pragma once

#include "cli/app.hpp"

namespace visagen::cli {

class PosixOutput final : public Output {
 public:
  std::optional<std::string> Stdout(std::span<const std::uint8_t> bytes) override;
  void Stderr(std::string_view text) override;
  std::optional<std::string> File(const std::string& path, std::span<const std::uint8_t> bytes) override;
};

// Opens /dev/null read-only on any of descriptors 0 to 2 that is closed, so
// that the output file can never take the place of a standard stream, while
// writes to a closed stream still fail as they would have.
void ReserveStandardDescriptors();

}  // namespace visagen::cli
