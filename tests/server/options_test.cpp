/*
 * Runs the option parser on literal command lines and a map that stands in for the environment,
 * and checks the outcome, the resulting options and the exact messages. The cases go from
 * defaults, through environment values that flags override, to refused values. The last ones
 * follow how a probe path is completed from the listening address, which itself may come from the
 * environment or a flag.
 */
#include "server/options.hpp"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace visagen::server {
namespace {

// Puts a program name in front, as in a real argument vector, and looks variables up in the given
// map alone, so the environment of the test run cannot change a result.
OptionsResult parse(std::vector<std::string_view> args, const std::map<std::string, std::string>& env = {}) {
  args.insert(args.begin(), "visagen-server");
  return ParseOptions(
      args,
      [&](const std::string& name) -> std::optional<std::string> {
        const auto found = env.find(name);
        // An absent variable is reported as nullopt, which keeps it apart from one that is set to
        // some text.
        return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
      },
      4);
}

TEST(ServerOptions, HaveTheirDefaults) {
  const OptionsResult result = parse({});
  ASSERT_EQ(result.outcome, OptionsResult::Outcome::run);
  const Options& o = result.options;
  EXPECT_EQ(o.listen, "127.0.0.1:8080");
  // Both thread defaults equal the 4 that parse() passes as the last argument, so they do not
  // depend on the machine running the test.
  EXPECT_EQ(o.threads, 4U);
  EXPECT_EQ(o.renderThreads, 4U);
  EXPECT_EQ(o.idleTimeout, std::chrono::seconds(75));
  EXPECT_EQ(o.limits.maxPNGSize, 1024);
  EXPECT_EQ(o.cacheBytes, 64ULL << 20);
  EXPECT_FALSE(o.accessLog);
  // The usage text shows defaults in readable units: 75 seconds appear as 1m15s and 64 << 20 bytes
  // as 64MiB.
  EXPECT_NE(result.usage.find("  -idle-timeout duration\n"), std::string::npos);
  EXPECT_NE(result.usage.find("(default 1m15s)"), std::string::npos);
  EXPECT_NE(result.usage.find("(default 64MiB)"), std::string::npos);
}

TEST(ServerOptions, ComeFromTheEnvironmentAndTheCommandLineWins) {
  // VISAGEN_THREADS says 8 but the flag says 2, and 2 must win. The flags also mix one and two
  // dashes, and a value after "=" with a value as the next argument. 0x10 is read as hexadecimal,
  // giving 16.
  const OptionsResult result = parse({"--threads=2", "-access-log", "json"}, {{"VISAGEN_THREADS", "8"},
                                                                              {"VISAGEN_RENDER_QUEUE", "0x10"},
                                                                              {"VISAGEN_CACHE_BYTES", "1MiB"},
                                                                              {"VISAGEN_LOG_VALUES", "true"},
                                                                              {"VISAGEN_DRAIN_DELAY", "5s"},
                                                                              {"VISAGEN_MAX_PNG_SIZE", "256"}});
  ASSERT_EQ(result.outcome, OptionsResult::Outcome::run) << result.message;
  EXPECT_EQ(result.options.threads, 2U);
  EXPECT_EQ(result.options.renderQueue, 16U);
  EXPECT_EQ(result.options.cacheBytes, 1U << 20);
  EXPECT_TRUE(result.options.logValues);
  EXPECT_TRUE(result.options.accessLog);
  EXPECT_EQ(result.options.drainDelay, std::chrono::seconds(5));
  EXPECT_EQ(result.options.limits.maxPNGSize, 256);
  EXPECT_EQ(EnvironmentName("max-svg-size"), "VISAGEN_MAX_SVG_SIZE");
}

TEST(ServerOptions, RefuseBadValuesWithAMessage) {
  // Numbers sit just outside their range, such as 16385 against a limit of 16384. A duration
  // without a unit and a size in MB instead of MiB fail as parse errors, not as range errors.
  const std::pair<std::vector<std::string_view>, const char*> cases[] = {
      {{"-threads", "0"}, R"(invalid value "0" for flag -threads: must be from 1 to 1024)"},
      {{"-max-png-size", "16385"}, R"(invalid value "16385" for flag -max-png-size: must be from 1 to 16384)"},
      {{"-max-connections=-1"}, R"(invalid value "-1" for flag -max-connections: must be from 1 to 1000000)"},
      {{"-idle-timeout", "75"}, R"(invalid value "75" for flag -idle-timeout: parse error)"},
      {{"-header-timeout", "0s"}, R"(invalid value "0s" for flag -header-timeout: must be above 0)"},
      {{"-cache-bytes", "64MB"}, R"(invalid value "64MB" for flag -cache-bytes: parse error)"},
      {{"-access-log", "yes"}, R"(invalid value "yes" for flag -access-log: must be off or json)"},
      {{"-port", "80"}, "flag provided but not defined: -port"},
  };
  for (const auto& [args, message] : cases) {
    const OptionsResult result = parse(args);
    EXPECT_EQ(result.outcome, OptionsResult::Outcome::failed) << message;
    EXPECT_EQ(result.message, message);
  }
  // A bad environment value gives the same message as the flag, with the variable's name in front
  // so that the reader knows where to look.
  const OptionsResult fromEnvironment = parse({}, {{"VISAGEN_IDLE_TIMEOUT", "soon"}});
  EXPECT_EQ(fromEnvironment.outcome, OptionsResult::Outcome::failed);
  EXPECT_EQ(fromEnvironment.message,
            R"(VISAGEN_IDLE_TIMEOUT: invalid value "soon" for flag -idle-timeout: parse error)");
  EXPECT_EQ(parse({"-h"}).outcome, OptionsResult::Outcome::help);
}

// A container's health check names the path only and reaches the service
// wherever VISAGEN_LISTEN put it.
TEST(ServerOptions, AProbeOfAPathGoesToTheListeningAddress) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"127.0.0.1:8080", "/healthz", "http://127.0.0.1:8080/healthz"},
      {"0.0.0.0:9000", "/readyz", "http://127.0.0.1:9000/readyz"},
      {":8081", "/healthz", "http://127.0.0.1:8081/healthz"},
      {"[::]:8080", "/healthz", "http://[::1]:8080/healthz"},
      {"[::1]:7", "/", "http://[::1]:7/"},
      {"10.1.2.3:80", "/healthz?x", "http://10.1.2.3:80/healthz?x"},
  };
  for (const auto& [listen, probe, url] : cases) {
    const OptionsResult result = parse({"-probe", probe}, {{"VISAGEN_LISTEN", listen}});
    ASSERT_EQ(result.outcome, OptionsResult::Outcome::run) << result.message;
    EXPECT_EQ(result.options.probe, url) << listen;
  }
  // A full URL is used unchanged and takes nothing from the listening address.
  EXPECT_EQ(parse({"-probe", "http://127.0.0.1:1/x"}).options.probe, "http://127.0.0.1:1/x");
  // Port 0 asks the system to pick a free port when binding, so no URL can be built from it while
  // the options are parsed.
  const OptionsResult anyPort = parse({"-listen", "127.0.0.1:0", "-probe", "/healthz"});
  EXPECT_EQ(anyPort.outcome, OptionsResult::Outcome::failed);
  EXPECT_EQ(anyPort.message, R"(-probe "/healthz" needs -listen with a port, not "127.0.0.1:0")");
}

}  // namespace
}  // namespace visagen::server
