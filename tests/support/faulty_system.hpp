// The real system calls of the program's output, with faults put in: one
// kind of call fails with a chosen errno, once or from then on, and writes
// may be cut short or interrupted.
#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "cli/posix_output.hpp"

namespace visagen::testing {

class FaultySystem final : public cli::System {
 public:
  struct Plan {
    // The call that fails: "open", "write", "close", "rename", "unlink",
    // "lstat", "readlink", "statfs", "access", "fchmod", "fchown" or
    // "getrandom"; empty: none.
    std::string_view call;
    int occurrence = 1;              // which call of that kind fails first
    int error = EIO;                 // with this errno
    bool fromThenOn = false;         // and every later one of that kind too
    bool shortWrites = false;        // each write takes at most a third of what it is given (at least one byte)
    bool interruptedWrites = false;  // each write is first interrupted (EINTR)
    bool unlinkFails = false;        // and no file can be removed (EBUSY)
  };

  FaultySystem() = default;
  explicit FaultySystem(Plan plan) : plan_(plan) {}

  // Whether the planned fault happened.
  [[nodiscard]] bool Failed() const { return failed_; }
  [[nodiscard]] int Calls(std::string_view call) const {
    const auto found = calls_.find(call);
    return found == calls_.end() ? 0 : found->second;
  }

  int Open(const char* path, int flags, mode_t mode) override {
    return fails("open") ? -1 : System::Open(path, flags, mode);
  }
  ssize_t Write(int fd, const void* data, std::size_t size) override {
    if (fails("write")) {
      return -1;
    }
    if (plan_.interruptedWrites && !interrupted_) {
      interrupted_ = true;
      errno = EINTR;
      return -1;
    }
    interrupted_ = false;
    return System::Write(fd, data, plan_.shortWrites ? size / 3 + 1 : size);
  }
  int Close(int fd) override {
    if (fails("close")) {
      (void)System::Close(fd);  // a failed close has still released the descriptor
      return -1;
    }
    return System::Close(fd);
  }
  int Rename(const char* from, const char* to) override { return fails("rename") ? -1 : System::Rename(from, to); }
  int Unlink(const char* path) override {
    if (fails("unlink")) {
      return -1;
    }
    if (plan_.unlinkFails) {
      errno = EBUSY;
      return -1;
    }
    return System::Unlink(path);
  }
  int Lstat(const char* path, struct stat& info) override { return fails("lstat") ? -1 : System::Lstat(path, info); }
  ssize_t Readlink(const char* path, char* buffer, std::size_t size) override {
    return fails("readlink") ? -1 : System::Readlink(path, buffer, size);
  }
  int Statfs(const char* path, struct statfs& info) override {
    return fails("statfs") ? -1 : System::Statfs(path, info);
  }
  int Access(const char* path, int mode) override { return fails("access") ? -1 : System::Access(path, mode); }
  int Fchmod(int fd, mode_t mode) override { return fails("fchmod") ? -1 : System::Fchmod(fd, mode); }
  int Fchown(int fd, uid_t owner, gid_t group) override {
    return fails("fchown") ? -1 : System::Fchown(fd, owner, group);
  }
  ssize_t GetRandom(void* buffer, std::size_t size) override {
    return fails("getrandom") ? -1 : System::GetRandom(buffer, size);
  }

 private:
  bool fails(std::string_view call) {
    const int count = ++calls_[std::string(call)];
    if (call != plan_.call || count < plan_.occurrence || (count > plan_.occurrence && !plan_.fromThenOn)) {
      return false;
    }
    failed_ = true;
    errno = plan_.error;
    return true;
  }

  Plan plan_;
  std::map<std::string, int, std::less<>> calls_;
  bool failed_ = false;
  bool interrupted_ = false;
};

}  // namespace visagen::testing
