// The service's options: the program's option syntax, each option also
// from a VISAGEN_ environment variable (the command line wins).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "server/picture.hpp"

namespace visagen::server {

struct Options {
  std::string listen = "127.0.0.1:8080";
  unsigned threads = 1;        // I/O threads; default: one per usable CPU
  unsigned renderThreads = 1;  // PNG threads; default: one per usable CPU
  std::size_t renderQueue = 256;
  std::size_t maxConnections = 10000;
  std::chrono::nanoseconds headerTimeout = std::chrono::seconds(10);
  std::chrono::nanoseconds idleTimeout = std::chrono::seconds(75);
  std::chrono::nanoseconds writeTimeout = std::chrono::seconds(30);
  PictureLimits limits;
  std::uint64_t cacheBytes = 64ULL << 20;
  bool accessLog = false;
  bool logValues = false;
  std::string logKeyFile;  // empty: a new random key each start
  std::string logKey;      // the key's bytes, set at start from the file or at random
  std::chrono::nanoseconds drainDelay = std::chrono::seconds(0);
  std::chrono::nanoseconds shutdownTimeout = std::chrono::seconds(20);
  std::string probe;  // a URL to check instead of serving
};

struct OptionsResult {
  enum class Outcome { run, help, failed } outcome = Outcome::run;
  Options options;
  std::string message;  // for failed: the line, without line break
  std::string usage;    // the usage text
};

// `arguments` starts with the program name; `environment` returns the value
// of a variable, or nothing. `cores` sets the defaults of the thread counts.
OptionsResult ParseOptions(std::span<const std::string_view> arguments,
                           const std::function<std::optional<std::string>(const std::string&)>& environment,
                           unsigned cores);

// "-render-queue" is read from VISAGEN_RENDER_QUEUE.
std::string EnvironmentName(std::string_view option);

}  // namespace visagen::server
