// Small file systems of a test's own (tmpfs), to fill up or make read-only.
#pragma once

#include <optional>
#include <string>

namespace visagen::testing {

// Mounts a tmpfs with `options` (e.g. "size=64k") on the directory `dir`.
// The first call moves this process, and the programs it starts later,
// into a mount namespace of its own, so that nothing is seen outside and
// every mount goes when the process ends: as root directly, elsewhere
// inside a user namespace where the system allows one. The reason when
// that cannot be had.
std::optional<std::string> MountTmpfs(const std::string& dir, const std::string& options);
std::optional<std::string> RemountReadOnly(const std::string& dir);
void Unmount(const std::string& dir);

}  // namespace visagen::testing
