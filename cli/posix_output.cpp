#include "cli/posix_output.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): pthread_sigmask is POSIX, not in <csignal>
#include <sys/random.h>
#include <time.h>  // NOLINT(modernize-deprecated-headers): clock_gettime is POSIX, not in <ctime>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

namespace visagen::cli {
namespace {

std::string reason(int error) { return std::system_category().message(error); }

// Linux follows at most this many symbolic links in one path.
constexpr int kMaxLinks = 40;
// Names tried for the temporary file before giving up with EEXIST.
constexpr int kMaxNameAttempts = 64;

// The path of the directory that holds the last component of `path`, with
// its trailing slash; empty for the current directory.
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The signals that end a process at a user's or the system's request. They
// wait while the temporary file exists, so that an interrupted run removes
// it first; SIGKILL cannot wait and may leave it behind.
sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU}) {
    sigaddset(&set, signal);
  }
  return set;
}

class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t set = endingSignals();
    (void)pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld() { (void)pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_{};
};

}  // namespace

// ---- System ----------------------------------------------------------------

int System::Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }  // NOLINT
ssize_t System::Write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int System::Close(int fd) { return ::close(fd); }
int System::Rename(const char* from, const char* to) { return ::rename(from, to); }
int System::Unlink(const char* path) { return ::unlink(path); }
int System::Lstat(const char* path, struct stat& info) { return ::lstat(path, &info); }
ssize_t System::Readlink(const char* path, char* buffer, std::size_t size) { return ::readlink(path, buffer, size); }
int System::Statfs(const char* path, struct statfs& info) { return ::statfs(path, &info); }
int System::Access(const char* path, int mode) { return ::faccessat(AT_FDCWD, path, mode, AT_EACCESS); }
int System::Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int System::Fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }

ssize_t System::GetRandom(void* buffer, std::size_t size) { return ::getrandom(buffer, size, GRND_NONBLOCK); }

// ---- PosixOutput -----------------------------------------------------------

// Where a path leads: to a regular file (which need not exist yet) to be
// replaced, to something else to write in place, or to a failure.
struct PosixOutput::Target {
  enum class Kind { replace, inPlace, failed };
  Kind kind = Kind::failed;
  std::string file;  // replace: the file to create or replace
  int error = 0;     // failed: the errno
  // replace: the file there now, whose mode and owner the new one keeps
  bool exists = false;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};

// Writes everything, resuming after interruptions and short writes; the
// errno of the failure, or 0.
int PosixOutput::writeAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = system_->Write(fd, bytes.data(), bytes.size());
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

// Twelve characters of 32 kinds from random bytes; without them (early in
// boot, or no getrandom) from the process id, the clock and a count, which
// still differ between calls and between processes.
std::string PosixOutput::temporaryName() {
  static constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuv";
  std::array<std::uint8_t, 12> random{};
  if (!std::cmp_equal(system_->GetRandom(random.data(), random.size()), random.size())) {
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t state = (static_cast<std::uint64_t>(::getpid()) << 32U) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
                          (static_cast<std::uint64_t>(now.tv_sec) << 20U) ^ ++names_;
    for (std::uint8_t& byte : random) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      byte = static_cast<std::uint8_t>(state >> 56U);
    }
  }
  std::string name(kTemporaryPrefix);
  for (const std::uint8_t byte : random) {
    name += kDigits[byte % kDigits.size()];
  }
  return name;
}

std::optional<std::string> PosixOutput::Stdout(std::span<const std::uint8_t> bytes) {
  if (const int error = writeAll(STDOUT_FILENO, bytes); error != 0) {
    return reason(error);
  }
  return std::nullopt;
}

void PosixOutput::Stderr(std::string_view text) {
  (void)writeAll(STDERR_FILENO, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

PosixOutput::Target PosixOutput::findTarget(const std::string& path) {
  std::string current = path;
  for (int links = 0;; ++links) {
    if (current.empty()) {
      return {Target::Kind::failed, {}, ENOENT};
    }
    // A name ending in a slash can only be a directory: open says what is wrong with it.
    if (current.ends_with('/')) {
      return {Target::Kind::inPlace, {}, 0};
    }
    struct stat info {};
    if (system_->Lstat(current.c_str(), info) != 0) {
      // A file that does not exist yet is created; a missing directory
      // shows when the temporary file cannot be made in it.
      return errno == ENOENT ? Target{Target::Kind::replace, current, 0} : Target{Target::Kind::failed, {}, errno};
    }
    if (S_ISREG(info.st_mode)) {
      // Only a file that could have been written in place is replaced.
      if (system_->Access(current.c_str(), W_OK) != 0) {
        return {Target::Kind::failed, {}, errno};
      }
      return {Target::Kind::replace, current, 0, true, info.st_mode, info.st_uid, info.st_gid};
    }
    if (!S_ISLNK(info.st_mode)) {
      return {Target::Kind::inPlace, {}, 0};
    }
    if (links == kMaxLinks) {
      return {Target::Kind::failed, {}, ELOOP};
    }
    // The links in /proc stand for open descriptors (/dev/stdout and
    // /dev/fd/N lead there): what they name is written in place, whatever
    // their text says.
    const std::string directory = directoryOf(current);
    struct statfs fileSystem {};
    if (system_->Statfs(directory.empty() ? "." : directory.c_str(), fileSystem) == 0 &&
        fileSystem.f_type == PROC_SUPER_MAGIC) {
      return {Target::Kind::inPlace, {}, 0};
    }
    std::array<char, 4096> text{};
    const ssize_t length = system_->Readlink(current.c_str(), text.data(), text.size());
    if (length < 0) {
      return {Target::Kind::failed, {}, errno};
    }
    if (std::cmp_equal(length, text.size())) {
      return {Target::Kind::failed, {}, ENAMETOOLONG};
    }
    const std::string_view link(text.data(), static_cast<std::size_t>(length));
    current = link.starts_with('/') ? std::string(link) : directory + std::string(link);
  }
}

std::optional<std::string> PosixOutput::File(const std::string& path, std::span<const std::uint8_t> bytes) {
  // A path with a NUL byte would silently name a shorter one.
  if (path.find('\0') != std::string::npos) {
    return "open " + path + ": " + reason(EINVAL);
  }
  const Target target = findTarget(path);
  switch (target.kind) {
    case Target::Kind::replace:
      return replace(path, target, bytes);
    case Target::Kind::inPlace:
      return writeInPlace(path, bytes);
    case Target::Kind::failed:
      break;
  }
  return "open " + path + ": " + reason(target.error);
}

std::optional<std::string> PosixOutput::writeInPlace(const std::string& path, std::span<const std::uint8_t> bytes) {
  const int fd = system_->Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return "open " + path + ": " + reason(errno);
  }
  if (const int error = writeAll(fd, bytes); error != 0) {
    (void)system_->Close(fd);
    return "write " + path + ": " + reason(error);
  }
  if (system_->Close(fd) != 0) {
    return "close " + path + ": " + reason(errno);
  }
  return std::nullopt;
}

// Messages name the path as given: the temporary file is no concern of the user's.
// The new file takes the old one's owner and group where the process may
// set them (root, or a group the user belongs to), then its permission bits;
// a group that cannot be kept loses its bits, so that no other group gains
// what the old one had. The errno of a failure, or 0.
int PosixOutput::keepOwnerAndMode(int fd, const Target& target) {
  mode_t mode = target.mode & 0777;
  if (system_->Fchown(fd, target.owner, target.group) != 0) {
    if (errno != EPERM) {
      return errno;
    }
    // Not the owner's to give: the group alone, if it is the user's.
    if (system_->Fchown(fd, static_cast<uid_t>(-1), target.group) != 0) {
      if (errno != EPERM) {
        return errno;
      }
      mode &= ~static_cast<mode_t>(070);
    }
  }
  return system_->Fchmod(fd, mode) != 0 ? errno : 0;
}

std::optional<std::string> PosixOutput::replace(const std::string& path, const Target& target,
                                                std::span<const std::uint8_t> bytes) {
  const std::string& file = target.file;
  const auto failure = [&](const char* operation, int error) {
    return std::string(operation) + " " + path + ": " + reason(error);
  };
  const SignalsHeld held;
  const std::string directory = directoryOf(file);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < kMaxNameAttempts; ++attempt) {
    temporary = directory + temporaryName();
    fd = system_->Open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    return failure("open", errno);
  }
  const auto abandon = [&](const char* operation, int error) {
    (void)system_->Unlink(temporary.c_str());
    return failure(operation, error);
  };
  if (target.exists) {
    if (const int error = keepOwnerAndMode(fd, target); error != 0) {
      (void)system_->Close(fd);
      return abandon("open", error);
    }
  }
  if (const int error = writeAll(fd, bytes); error != 0) {
    (void)system_->Close(fd);
    return abandon("write", error);
  }
  if (system_->Close(fd) != 0) {
    return abandon("close", errno);
  }
  if (system_->Rename(temporary.c_str(), file.c_str()) != 0) {
    return abandon("rename", errno);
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
