// visagen: writes the identicon of a value as SVG or PNG.
#include <csignal>
#include <string_view>
#include <vector>

#include "cli/app.hpp"
#include "cli/posix_output.hpp"

int main(int argc, char** argv) {
  visagen::cli::ReserveStandardDescriptors();
  // A closed pipe, or a file-size limit (ulimit -f), then shows as a failed
  // write with a message, not a silent kill.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);

  const std::vector<std::string_view> arguments(argv, argv + argc);
  visagen::cli::PosixOutput output;
  return visagen::cli::Run(arguments, output);
}
