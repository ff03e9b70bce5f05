// Runs the built program as a user would, with its streams captured.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace visagen::testing {

struct ProgramRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  long peakKiB = 0;  // peak resident memory of the child
};

// The status of a child that could not be set up as asked (a limit or a
// capability that this machine does not let it take); tests skip on it.
inline constexpr int kSetupFailed = 125;

enum class StdoutTo { capture, devFull, closed, brokenPipe };

struct RunOptions {
  StdoutTo stdoutTo = StdoutTo::capture;
  // When not 0, the child's address space is limited to this many bytes
  // (RLIMIT_AS), so that large allocations fail.
  std::size_t addressSpaceLimit = 0;
  // The child gives up the capabilities that bypass file permissions, so
  // that a test running as root still meets them.
  bool withoutPermissionOverride = false;
};

// argv[0] is the program path given by VISAGEN_PROGRAM.
ProgramRun RunProgram(const std::vector<std::string>& arguments, const RunOptions& options);
ProgramRun RunProgram(const std::vector<std::string>& arguments, StdoutTo stdoutTo = StdoutTo::capture);

std::string ProgramPath();

}  // namespace visagen::testing
