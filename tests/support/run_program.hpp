// Runs the built program as a user would, with its streams captured.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace visagen::testing {

struct ProgramRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  long peakKiB = 0;  // peak resident memory of the child
};

// The status of a child that could not be set up as asked (a limit or a
// capability that this machine does not let it take).
inline constexpr int kSetupFailed = 125;

// Standard output: captured in a file, captured through a pipe (so that it
// is no regular file), /dev/full, closed, or a pipe without a reader.
enum class StdoutTo { capture, pipe, devFull, closed, brokenPipe };

struct RunOptions {
  StdoutTo stdoutTo = StdoutTo::capture;
  // When not 0, the child's address space is limited to this many bytes
  // (RLIMIT_AS), so that large allocations fail.
  std::size_t addressSpaceLimit = 0;
  // When not 0, the child may write files of at most this many bytes
  // (RLIMIT_FSIZE, ulimit -f).
  std::size_t fileSizeLimit = 0;
  // The child gives up the capabilities that bypass file permissions, so
  // that a test running as root still meets them.
  bool withoutPermissionOverride = false;
  // The child stops at its start for ptrace, so that StartedProgram can
  // hold it at any system call.
  bool traced = false;
};

// A run of the program that has been started and not yet waited for.
class StartedProgram {
 public:
  explicit StartedProgram(const std::vector<std::string>& arguments, const RunOptions& options = {});
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;
  ~StartedProgram();  // kills and reaps a run that was not waited for

  void Kill(int signal) const;
  // A traced run: lets it go on to its n-th system-call stop (each call's
  // entry and exit count as one stop each) and holds it there. False, with
  // the run over, when it ends before; SystemCallStops() then says how many
  // stops it had.
  bool RunToSystemCallStop(std::size_t n);
  // A traced run: lets it go on to the entry of its first openat of a path
  // that begins with `prefix`, and holds it there; false when it ends before.
  bool RunToOpenOf(std::string_view prefix);
  [[nodiscard]] std::size_t SystemCallStops() const { return stops_; }
  // Waits for the end of the run (a traced one goes on untraced first).
  ProgramRun Wait();

 private:
  bool step();  // to the next stop; true at a system-call stop

  pid_t pid_ = -1;
  std::FILE* outFile_ = nullptr;
  std::FILE* errFile_ = nullptr;
  int outPipe_ = -1;
  bool traced_ = false;
  bool ended_ = false;  // reaped while traced
  int status_ = 0;
  int pass_ = 0;  // a signal the child stopped for, to pass on
  long peakKiB_ = 0;
  std::size_t stops_ = 0;
};

// argv[0] is the program path given by VISAGEN_PROGRAM.
ProgramRun RunProgram(const std::vector<std::string>& arguments, const RunOptions& options);
ProgramRun RunProgram(const std::vector<std::string>& arguments, StdoutTo stdoutTo = StdoutTo::capture);

std::string ProgramPath();

}  // namespace visagen::testing
