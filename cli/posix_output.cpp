#include "cli/posix_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace visagen::cli {
namespace {

std::string reason(int error) { return std::system_category().message(error); }

// Writes everything, resuming after interruptions and short writes; the
// errno of the failure, or 0.
int writeAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (written == 0) {
      return EIO;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

std::optional<std::string> PosixOutput::Stdout(std::span<const std::uint8_t> bytes) {
  if (const int error = writeAll(STDOUT_FILENO, bytes); error != 0) {
    return reason(error);
  }
  return std::nullopt;
}

void PosixOutput::Stderr(std::string_view text) {
  (void)writeAll(STDERR_FILENO, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::optional<std::string> PosixOutput::File(const std::string& path, std::span<const std::uint8_t> bytes) {
  // A path with a NUL byte would silently name a shorter one.
  if (path.find('\0') != std::string::npos) {
    return "open " + path + ": " + reason(EINVAL);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);  // NOLINT
  if (fd < 0) {
    return "open " + path + ": " + reason(errno);
  }
  if (const int error = writeAll(fd, bytes); error != 0) {
    ::close(fd);
    return "write " + path + ": " + reason(error);
  }
  if (::close(fd) != 0) {
    return "close " + path + ": " + reason(errno);
  }
  return std::nullopt;
}

void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open returns the lowest free descriptor: this one.
      (void)::open("/dev/null", O_RDONLY);  // NOLINT
    }
  }
}

}  // namespace visagen::cli
