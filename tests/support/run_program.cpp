#include "support/run_program.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace visagen::testing {
namespace {

std::string readAll(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// In the child, before exec: the limits and capabilities asked for.
bool setUp(const RunOptions& options) {
  if (options.addressSpaceLimit != 0) {
    const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
      return false;
    }
  }
  if (options.withoutPermissionOverride && ::geteuid() == 0) {
    // Out of the bounding set, the capabilities are not granted again at exec.
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::string ProgramPath() { return VISAGEN_PROGRAM; }

ProgramRun RunProgram(const std::vector<std::string>& arguments, StdoutTo stdoutTo) {
  RunOptions options;
  options.stdoutTo = stdoutTo;
  return RunProgram(arguments, options);
}

ProgramRun RunProgram(const std::vector<std::string>& arguments, const RunOptions& options) {
  std::vector<std::string> argv = {ProgramPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  for (std::string& a : argv) {
    pointers.push_back(a.data());
  }
  pointers.push_back(nullptr);

  // Both streams go to temporary files, so that a large picture cannot block the child.
  FILE* outFile = std::tmpfile();
  FILE* errFile = std::tmpfile();
  // A pipe whose reading end is closed before the child starts: its first
  // write fails with EPIPE, without a race.
  int brokenPipe[2] = {-1, -1};
  if (options.stdoutTo == StdoutTo::brokenPipe && ::pipe(brokenPipe) == 0) {
    ::close(brokenPipe[0]);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!setUp(options)) {
      ::_exit(kSetupFailed);
    }
    switch (options.stdoutTo) {
      case StdoutTo::capture:
        ::dup2(::fileno(outFile), 1);
        break;
      case StdoutTo::devFull:
        ::dup2(::open("/dev/full", O_WRONLY), 1);
        break;
      case StdoutTo::closed:
        ::close(1);
        break;
      case StdoutTo::brokenPipe:
        ::dup2(brokenPipe[1], 1);
        break;
    }
    ::dup2(::fileno(errFile), 2);
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  if (brokenPipe[1] >= 0) {
    ::close(brokenPipe[1]);
  }
  ProgramRun run;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peakKiB = usage.ru_maxrss;
  std::rewind(outFile);
  std::rewind(errFile);
  run.out = readAll(::fileno(outFile));
  run.err = readAll(::fileno(errFile));
  std::fclose(outFile);
  std::fclose(errFile);
  return run;
}

}  // namespace visagen::testing
