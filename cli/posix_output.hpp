// Output to the process's standard streams and file system.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/app.hpp"

namespace visagen::cli {

// The system calls that writing the output makes, so that tests and the
// fuzzer can make any one of them fail. Each does what the call of its name
// does: it returns what that call returns and leaves its errno.
class System {
 public:
  System() = default;
  System(const System&) = delete;
  System& operator=(const System&) = delete;
  virtual ~System() = default;

  virtual int Open(const char* path, int flags, mode_t mode);
  virtual ssize_t Write(int fd, const void* data, std::size_t size);
  virtual int Close(int fd);
  virtual int Rename(const char* from, const char* to);
  virtual int Unlink(const char* path);
  virtual int Lstat(const char* path, struct stat& info);
  virtual ssize_t Readlink(const char* path, char* buffer, std::size_t size);
  virtual int Statfs(const char* path, struct statfs& info);
  // faccessat with AT_EACCESS: what the process may do, by its effective ids.
  virtual int Access(const char* path, int mode);
  virtual int Fchmod(int fd, mode_t mode);
  virtual int Fchown(int fd, uid_t owner, gid_t group);
  // getrandom without blocking.
  virtual ssize_t GetRandom(void* buffer, std::size_t size);
};

// Writes a file as a whole or not at all. A regular file, or a new one, is
// written to a new temporary file in the same directory, which is then
// renamed over it: another process, or a later look after a failure or a
// kill, sees the old file or the complete new one, never a part. A symbolic
// link is followed to the file it leads to, and stays a link. Anything else
// (a terminal, a FIFO, a device, /dev/stdout) is opened and written in place.
// A replaced file keeps its permission bits, and its owner and group where
// the process may set them; where it may not set the group, the group's
// bits are cleared rather than handed to another group. Other hard links to
// a replaced file keep the old picture.
class PosixOutput final : public Output {
 public:
  PosixOutput() : system_(&real_) {}
  explicit PosixOutput(System& system) : system_(&system) {}
  PosixOutput(const PosixOutput&) = delete;
  PosixOutput& operator=(const PosixOutput&) = delete;
  ~PosixOutput() override = default;

  std::optional<std::string> Stdout(std::span<const std::uint8_t> bytes) override;
  void Stderr(std::string_view text) override;
  std::optional<std::string> File(const std::string& path, std::span<const std::uint8_t> bytes) override;

 private:
  struct Target;
  Target findTarget(const std::string& path);
  std::optional<std::string> writeInPlace(const std::string& path, std::span<const std::uint8_t> bytes);
  std::optional<std::string> replace(const std::string& path, const Target& target,
                                     std::span<const std::uint8_t> bytes);
  int keepOwnerAndMode(int fd, const Target& target);
  int writeAll(int fd, std::span<const std::uint8_t> bytes);
  std::string temporaryName();

  System real_;
  System* system_;
  std::uint64_t names_ = 0;  // temporary names made, for when the system has no random bytes
};

// The prefix that names the temporary files: a hidden name beside the
// target, which a run killed by SIGKILL may leave behind.
inline constexpr std::string_view kTemporaryPrefix = ".visagen-";

// Opens /dev/null read-only on any of descriptors 0 to 2 that is closed, so
// that the output file can never take the place of a standard stream, while
// writes to a closed stream still fail as they would have.
void ReserveStandardDescriptors();

}  // namespace visagen::cli
