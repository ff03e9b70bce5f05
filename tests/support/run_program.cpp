#include "support/run_program.hpp"

#include <fcntl.h>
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

}  // namespace

std::string ProgramPath() { return VISAGEN_PROGRAM; }

ProgramRun RunProgram(const std::vector<std::string>& arguments, StdoutTo stdoutTo) {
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
  const pid_t pid = ::fork();
  if (pid == 0) {
    switch (stdoutTo) {
      case StdoutTo::capture:
        ::dup2(::fileno(outFile), 1);
        break;
      case StdoutTo::devFull:
        ::dup2(::open("/dev/full", O_WRONLY), 1);
        break;
      case StdoutTo::closed:
        ::close(1);
        break;
    }
    ::dup2(::fileno(errFile), 2);
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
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
