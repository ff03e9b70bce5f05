// Runs the built program as a user would, with its streams captured.
#pragma once

#include <string>
#include <vector>

namespace visagen::testing {

struct ProgramRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  long peakKiB = 0;  // peak resident memory of the child
};

enum class StdoutTo { capture, devFull, closed };

// argv[0] is the program path given by VISAGEN_PROGRAM.
ProgramRun RunProgram(const std::vector<std::string>& arguments, StdoutTo stdoutTo = StdoutTo::capture);

std::string ProgramPath();

}  // namespace visagen::testing
