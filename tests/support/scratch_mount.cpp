/*
 * Puts the test process in a mount namespace of its own and mounts, remounts and detaches tmpfs
 * file systems there. MountTmpfs enters the namespace on its first call, so it has to come before
 * RemountReadOnly and Unmount, which do not enter it. A returned string is the reason of a
 * failure; an empty optional means success.
 */
#include "support/scratch_mount.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace visagen::testing {
namespace {

std::string why(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool writeText(const char* file, std::string_view text) {
  const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

std::optional<std::string> enterMountNamespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    // Not root: a user namespace grants mounting inside it, with this
    // user's own id mapped to its root.
    const uid_t uid = ::geteuid();
    // Both ids are read before the unshare, since a user namespace without a mapping would report
    // the overflow id for each.
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return why("neither root nor allowed a user namespace (unshare)");
    }
    // The kernel lets an unprivileged process write gid_map only once setgroups is denied, so the
    // order matters. For user 1000 the uid line is "0 1000 1".
    if (!writeText("/proc/self/setgroups", "deny") ||
        !writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
      return why("mapping the user namespace");
    }
  }
  // Mounts made here stay here.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return why("making the mounts private");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> MountTmpfs(const std::string& dir, const std::string& options) {
  // Runs once per process; a failure is kept as well and returned by each later call.
  static const std::optional<std::string> entered = enterMountNamespace();
  if (entered) {
    return entered;
  }
  if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return why("mount -t tmpfs");
  }
  return std::nullopt;
}

std::optional<std::string> RemountReadOnly(const std::string& dir) {
  // A remount sets the flags anew, so nosuid and nodev are named again.
  if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
    return why("mount -o remount,ro");
  }
  return std::nullopt;
}

void Unmount(const std::string& dir) { (void)::umount2(dir.c_str(), MNT_DETACH); }

}  // namespace visagen::testing
