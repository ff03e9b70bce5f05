/*
 * Turns environment variables and command-line arguments into one checked Options value.
 * ParseOptions binds each flag to a variable that already holds its default, sets flags from the
 * environment first and then from the arguments, so the later source overwrites the earlier.
 * Integer options pass through 64-bit locals, which reach the result only after the range checks.
 * The first error ends the work with the outcome failed and a one-line message.
 */
#include "server/options.hpp"

#include <algorithm>

#include "programs/common/flags.hpp"
#include "programs/common/quote.hpp"

namespace visagen::server {
namespace {

// The inclusive bounds of one integer flag. `value` points at a local of ParseOptions, so the
// check sees whatever the environment and arguments left there.
struct Range {
  const char* name;
  std::int64_t* value;
  std::int64_t min;
  std::int64_t max;
};

// The URL that reaches this process's own listening address from inside:
// a probe of a path alone follows -listen wherever it is configured, so a
// container's health check need not repeat the port. Empty without a port.
std::string ownURL(const std::string& listen, const std::string& path) {
  // The last colon, because a bracketed IPv6 host has colons of its own: "[::1]:8080" splits
  // before 8080.
  const std::size_t colon = listen.rfind(':');
  // Port 0 counts as no port: the system picks the real one at bind time, so it cannot be read
  // from the option.
  if (colon == std::string::npos || colon + 1 == listen.size() || listen.substr(colon + 1) == "0") {
    return {};
  }
  std::string host = listen.substr(0, colon);
  if (host.empty() || host == "0.0.0.0") {
    host = "127.0.0.1";
  } else if (host == "[::]") {
    host = "[::1]";
  }
  return "http://" + host + listen.substr(colon) + path;
}

}  // namespace

std::string EnvironmentName(std::string_view option) {
  std::string name = "VISAGEN_";
  for (const char c : option) {
    name += c == '-' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return name;
}

OptionsResult ParseOptions(std::span<const std::string_view> arguments,
                           const std::function<std::optional<std::string>(const std::string&)>& environment,
                           unsigned cores) {
  OptionsResult result;
  Options& o = result.options;
  // A count of 0 becomes 1, and the upper bound equals that of the thread ranges below, so the
  // defaults themselves can't fail the check.
  cores = std::clamp(cores, 1U, 1024U);
  std::int64_t threads = cores;
  std::int64_t renderThreads = cores;
  auto renderQueue = static_cast<std::int64_t>(o.renderQueue);
  auto maxConnections = static_cast<std::int64_t>(o.maxConnections);
  std::int64_t maxSVGSize = o.limits.maxSVGSize;
  std::int64_t maxPNGSize = o.limits.maxPNGSize;
  std::string accessLog = "off";

  const std::string_view program = arguments.empty() ? std::string_view("visagen-server") : arguments.front();
  common::FlagSet flags{std::string(program)};
  flags.String("listen", &o.listen, "Address and port to listen on (port 0 picks a free one)");
  flags.Int64("threads", &threads, "I/O threads, each with its own event loop");
  flags.Int64("render-threads", &renderThreads, "Threads that draw PNG pictures");
  flags.Int64("render-queue", &renderQueue, "PNG renders that may wait for a thread before requests get 503");
  flags.Int64("max-connections", &maxConnections, "Open connections at most; more are closed at once");
  flags.Duration("header-timeout", &o.headerTimeout, "Time for a request header to arrive, from its first byte");
  flags.Duration("idle-timeout", &o.idleTimeout, "Time a kept-alive connection may wait for its next request");
  flags.Duration("write-timeout", &o.writeTimeout, "Time for a client to take a response");
  flags.Int64("max-svg-size", &maxSVGSize, "Largest size of an SVG picture in pixels");
  flags.Int64("max-png-size", &maxPNGSize, "Largest size of a PNG picture in pixels");
  flags.ByteSize("cache-bytes", &o.cacheBytes, "Memory for rendered PNG pictures (KiB, MiB, GiB); 0 turns it off");
  flags.String("access-log", &accessLog, "off, or json for one JSON line per request on standard output");
  flags.Bool("log-values", &o.logValues,
             "Write the values themselves (percent-encoded) into the access log, not a keyed digest");
  flags.String("log-key-file", &o.logKeyFile,
               "File whose bytes key the access log's digest of values; empty: a new random key each start");
  flags.Duration("drain-delay", &o.drainDelay, "After SIGTERM, time to go on serving while /readyz answers 503");
  flags.Duration("shutdown-timeout", &o.shutdownTimeout,
                 "After the drain delay, time for requests in flight before connections are cut");
  flags.String("probe", &o.probe,
               "Check this URL (http://host:port/path, or a path on -listen) and exit 0 if it answers 200");
  // Set before the first return, so that help and failed results carry the usage too.
  result.usage = flags.Usage();

  // Returns a copy of the result as it stands. Its options may be half filled: flags bound
  // directly to a field have taken effect, those held in locals have not.
  const auto fail = [&](std::string message) {
    result.outcome = OptionsResult::Outcome::failed;
    result.message = std::move(message);
    return result;
  };
  // A malformed variable fails here, before the arguments are looked at, even if they set the same
  // flag or ask for help.
  for (const std::string& name : flags.Names()) {
    const std::string variable = EnvironmentName(name);
    if (const std::optional<std::string> value = environment(variable)) {
      if (const common::FlagSet::ParseResult set = flags.Set(name, *value);
          set.outcome == common::FlagSet::Outcome::failed) {
        return fail(variable + ": " + set.message);
      }
    }
  }
  // The program name is skipped; an empty span is passed as it is, since subspan(1) on it would be
  // undefined.
  const common::FlagSet::ParseResult parsed = flags.Parse(arguments.empty() ? arguments : arguments.subspan(1));
  if (parsed.outcome == common::FlagSet::Outcome::help) {
    result.outcome = OptionsResult::Outcome::help;
    return result;
  }
  if (parsed.outcome == common::FlagSet::Outcome::failed) {
    return fail(parsed.message);
  }

  // Checked after both sources, so only the final value counts: 5000 threads from the environment
  // pass if the command line says 4. No lower bound is negative, which keeps the unsigned casts
  // below from wrapping.
  const Range ranges[] = {
      {"threads", &threads, 1, 1024},
      {"render-threads", &renderThreads, 1, 1024},
      {"render-queue", &renderQueue, 0, 1000000},
      {"max-connections", &maxConnections, 1, 1000000},
      {"max-svg-size", &maxSVGSize, 1, kMaxSize},
      {"max-png-size", &maxPNGSize, 1, kMaxPNGSize},
  };
  for (const Range& range : ranges) {
    if (*range.value < range.min || *range.value > range.max) {
      return fail("invalid value " + common::Quote(std::to_string(*range.value)) + " for flag -" + range.name +
                  ": must be from " + std::to_string(range.min) + " to " + std::to_string(range.max));
    }
  }
  if (accessLog != "off" && accessLog != "json") {
    return fail("invalid value " + common::Quote(accessLog) + " for flag -access-log: must be off or json");
  }
  // The drain delay and shutdown timeout are left out, so this check lets 0 through for them; 0 is
  // the drain delay's default.
  const std::pair<const char*, std::chrono::nanoseconds> timeouts[] = {
      {"header-timeout", o.headerTimeout}, {"idle-timeout", o.idleTimeout}, {"write-timeout", o.writeTimeout}};
  for (const auto& [name, timeout] : timeouts) {
    if (timeout <= std::chrono::nanoseconds::zero()) {
      return fail(std::string("invalid value \"0s\" for flag -") + name + ": must be above 0");
    }
  }
  // Resolved only now, because -listen may come after -probe or from the environment. A probe that
  // doesn't start with "/" is kept as given.
  if (o.probe.starts_with('/')) {
    const std::string url = ownURL(o.listen, o.probe);
    if (url.empty()) {
      return fail("-probe " + common::Quote(o.probe) + " needs -listen with a port, not " + common::Quote(o.listen));
    }
    o.probe = url;
  }
  o.threads = static_cast<unsigned>(threads);
  o.renderThreads = static_cast<unsigned>(renderThreads);
  o.renderQueue = static_cast<std::size_t>(renderQueue);
  o.maxConnections = static_cast<std::size_t>(maxConnections);
  o.limits = {maxSVGSize, maxPNGSize};
  o.accessLog = accessLog == "json";
  return result;
}

}  // namespace visagen::server
