/*
 * Runs the program under test as a child process and collects its output, exit status and peak
 * memory. The constructor forks, applies the limits in the child alone and executes the program;
 * Wait reaps it and reads what it wrote. A traced child stands still after its exec and moves only
 * as the RunTo methods step it from stop to stop, until Wait detaches it. Linux ties a tracer to
 * one thread, so a traced object must be used on the thread that made it.
 */
#include "support/run_program.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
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
    // Soft and hard limit are set together, so an unprivileged program cannot raise its own limit
    // again. Zero keeps the inherited one.
    const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
      return false;
    }
  }
  if (options.fileSizeLimit != 0) {
    // Captured stdout and stderr are regular files, so this limit holds for them too.
    const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      return false;
    }
  }
  if (options.withoutPermissionOverride && ::geteuid() == 0) {
    // Out of the bounding set, the capabilities are not granted again at exec.
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
        return false;
      }
    }
  }
  if (options.traced) {
    // LeakSanitizer stops the threads of a process with ptrace at its exit,
    // which a process traced already cannot: traced runs go without it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The last setting of an option wins, so this one goes after the inherited ones: "a=1" becomes
    // "a=1:detect_leaks=0".
    const std::string without = (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") + "detect_leaks=0";
    if (::setenv("ASAN_OPTIONS", without.c_str(), 1) != 0 || ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string ProgramPath() { return VISAGEN_PROGRAM; }

StartedProgram::StartedProgram(const std::vector<std::string>& arguments, const RunOptions& options)
    : traced_(options.traced) {
  std::vector<std::string> argv = {ProgramPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  for (std::string& a : argv) {
    pointers.push_back(a.data());
  }
  pointers.push_back(nullptr);

  // Both streams go to temporary files, so that a large picture cannot block the child.
  outFile_ = std::tmpfile();
  errFile_ = std::tmpfile();
  int pipeEnds[2] = {-1, -1};
  // Close-on-exec drops the child's extra copies of the pipe; the copy dup2 makes as descriptor 1
  // stays open.
  if (options.stdoutTo == StdoutTo::pipe || options.stdoutTo == StdoutTo::brokenPipe) {
    (void)::pipe2(pipeEnds, O_CLOEXEC);
    // Without a reader the first write fails with EPIPE, without a race.
    if (options.stdoutTo == StdoutTo::brokenPipe) {
      ::close(pipeEnds[0]);
      pipeEnds[0] = -1;
    }
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    if (!setUp(options)) {
      ::_exit(kSetupFailed);
    }
    switch (options.stdoutTo) {
      case StdoutTo::capture:
        ::dup2(::fileno(outFile_), 1);
        break;
      case StdoutTo::pipe:
      case StdoutTo::brokenPipe:
        ::dup2(pipeEnds[1], 1);
        break;
      // Opening /dev/full succeeds, but writes to it fail with ENOSPC.
      case StdoutTo::devFull:
        ::dup2(::open("/dev/full", O_WRONLY), 1);
        break;
      case StdoutTo::closed:
        ::close(1);
        break;
    }
    ::dup2(::fileno(errFile_), 2);
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  // While the parent held a write end, reading the pipe in Wait would never reach its end.
  if (pipeEnds[1] >= 0) {
    ::close(pipeEnds[1]);
  }
  outPipe_ = pipeEnds[0];
  if (traced_) {
    // The child stops at its exec; from then on it dies with its tracer.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The child ended before its exec, for example because setUp failed. It is reaped already, so
    // its status is kept for Wait.
    if (!WIFSTOPPED(status)) {
      ended_ = true;
      status_ = status;
      return;
    }
    ::ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  }
}

// After Wait, pid_ is -1 and nothing is left to do. Otherwise the kill comes first, so that
// waiting does not last as long as the program would.
StartedProgram::~StartedProgram() {
  if (pid_ > 0) {
    Kill(SIGKILL);
    (void)Wait();
  }
}

void StartedProgram::Kill(int signal) const {
  // Once ended_ is set the child is reaped, and its process id may belong to another process.
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, signal);
  }
}

// Lets the child run to its next stop, handing over the signal held in pass_. True only for a
// system call stop; false means a signal or the end, which ended_ tells apart.
bool StartedProgram::step() {
  ::ptrace(PTRACE_SYSCALL, pid_, nullptr, pass_);
  pass_ = 0;
  int status = 0;
  rusage usage{};
  ::wait4(pid_, &status, 0, &usage);
  if (WIFEXITED(status) || WIFSIGNALED(status)) {
    ended_ = true;
    status_ = status;
    // This wait reaped the child, so its memory use cannot be asked for later.
    peakKiB_ = usage.ru_maxrss;
    return false;
  }
  // PTRACE_O_TRACESYSGOOD marks system call stops with 0x80: SIGTRAP is 5, so they report 133, and
  // a plain 5 is a real signal.
  if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
    pass_ = WSTOPSIG(status);  // a signal for the child: it gets it when it goes on
    return false;
  }
  ++stops_;
  return true;
}

// A call that returns stops the child twice, at entry and at exit, and both count. n is counted
// from the start of the program, so a number already reached returns at once.
bool StartedProgram::RunToSystemCallStop(std::size_t n) {
  while (!ended_ && stops_ < n) {
    (void)step();
  }
  return !ended_;
}

// Returns at the entry of the call, before the kernel has opened the file.
bool StartedProgram::RunToOpenOf(std::string_view prefix) {
  while (!ended_) {
    if (!step()) {
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) <= 0 || info.op != PTRACE_SYSCALL_INFO_ENTRY ||
        info.entry.nr != SYS_openat) {
      continue;
    }
    // Only as many bytes as the prefix has are read from the child's memory, so "/tmp/a" also
    // matches an open of "/tmp/abc".
    std::string path(prefix.size(), '\0');
    const iovec local{path.data(), path.size()};
    const iovec remote{reinterpret_cast<void*>(info.entry.args[1]), path.size()};  // NOLINT(performance-no-int-to-ptr)
    if (::process_vm_readv(pid_, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(path.size()) && path == prefix) {
      return true;
    }
  }
  return false;
}

ProgramRun StartedProgram::Wait() {
  ProgramRun run;
  if (pid_ <= 0) {
    return run;
  }
  // Read before waiting: a running child that has filled the pipe could not end until someone
  // empties it.
  if (outPipe_ >= 0) {
    run.out = readAll(outPipe_);
    ::close(outPipe_);
    outPipe_ = -1;
  }
  int status = status_;
  long peakKiB = peakKiB_;
  if (!ended_) {
    // Detaching lets the child run on without stops and delivers a signal still held back.
    if (traced_) {
      (void)::ptrace(PTRACE_DETACH, pid_, nullptr, pass_);
    }
    rusage usage{};
    ::wait4(pid_, &status, 0, &usage);
    peakKiB = usage.ru_maxrss;
  }
  pid_ = -1;
  // Death by a signal is reported as shells do: SIGKILL, 9, gives 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peakKiB = peakKiB;
  // The child shares the file offset, which stands after its last write; reading from there would
  // find nothing.
  std::rewind(outFile_);
  std::rewind(errFile_);
  if (run.out.empty()) {
    run.out = readAll(::fileno(outFile_));
  }
  run.err = readAll(::fileno(errFile_));
  std::fclose(outFile_);
  std::fclose(errFile_);
  return run;
}

ProgramRun RunProgram(const std::vector<std::string>& arguments, StdoutTo stdoutTo) {
  RunOptions options;
  options.stdoutTo = stdoutTo;
  return RunProgram(arguments, options);
}

ProgramRun RunProgram(const std::vector<std::string>& arguments, const RunOptions& options) {
  StartedProgram program(arguments, options);
  return program.Wait();
}

}  // namespace visagen::testing
