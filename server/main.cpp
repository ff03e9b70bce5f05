// visagen-server: identicons over HTTP, /v1/{value}.svg and /v1/{value}.png.
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/access_log.hpp"
#include "server/cpus.hpp"
#include "server/http_server.hpp"
#include "server/options.hpp"
#include "server/probe.hpp"

namespace {

// Writes straight to descriptor 2 with no stream buffer to flush. The result is dropped because
// there is nowhere left to report a failure.
void writeError(const std::string& text) { [[maybe_unused]] const ssize_t n = ::write(2, text.data(), text.size()); }

}  // namespace

int main(int argc, char** argv) {
  // A client that went away shows as a failed write, not a killed process.
  (void)std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string_view> arguments(argv, argv + argc);
  const auto environment = [](const std::string& name) -> std::optional<std::string> {
    // Read once, before any thread starts.
    const char* value = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
    // An unset variable gives nullopt and one set to nothing gives an empty string, so
    // ParseOptions can tell the two apart.
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
  };
  const visagen::server::OptionsResult parsed =
      visagen::server::ParseOptions(arguments, environment, visagen::server::UsableCpus());
  switch (parsed.outcome) {
    case visagen::server::OptionsResult::Outcome::help:
      writeError(parsed.usage);
      return 0;
    // Status 2 sets a bad command line apart from the failures below, which return 1.
    case visagen::server::OptionsResult::Outcome::failed:
      writeError(parsed.message + "\n" + parsed.usage);
      return 2;
    case visagen::server::OptionsResult::Outcome::run:
      break;
  }
  // A probe run ends here with Probe's own status and doesn't reach Serve.
  if (!parsed.options.probe.empty()) {
    std::string message;
    const int status = visagen::server::Probe(parsed.options.probe, message);
    if (status != 0) {
      writeError(message + "\n");
    }
    return status;
  }
  visagen::server::Options options = parsed.options;
  // A key is needed only when the access log is on and logValues is off. With no key file it is
  // drawn at random, and an empty result means that failed. Either way a missing key ends the
  // process before Serve starts.
  if (options.accessLog && !options.logValues) {
    std::string message;
    if (options.logKeyFile.empty()) {
      options.logKey = visagen::server::RandomLogKey();
      if (options.logKey.empty()) {
        writeError("visagen-server: no random bytes for the access log key; give one with -log-key-file\n");
        return 1;
      }
    } else if (!visagen::server::ReadLogKey(options.logKeyFile, options.logKey, message)) {
      writeError("visagen-server: " + message + "\n");
      return 1;
    }
  }
  return visagen::server::Serve(options);
}
