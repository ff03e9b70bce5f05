// The built service on a loopback port, with real clients: curl and raw sockets.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "server/access_log.hpp"
#include "support/run_program.hpp"
#include "support/server_process.hpp"
#include "visagen/visagen.hpp"

namespace visagen::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Sanitizers slow everything down several times; the bounds below are for
// what must be quick, not for speed.
constexpr int kSlowdown = VISAGEN_SANITIZED ? 10 : 1;

std::string get(int port, const std::string& target, const std::string& fields = "",
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  return RawExchange(port, "GET " + target + " HTTP/1.1\r\nHost: t\r\n" + fields + "Connection: close\r\n\r\n",
                     timeout);
}

int statusOf(const std::string& bytes) {
  const std::vector<HttpResponse> responses = ParseResponses(bytes);
  return responses.empty() ? 0 : responses.front().status;
}

std::string bytesText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(Service, ServesTheLibrarysPicturesByteForByte) {
  ServerProcess server;
  ASSERT_TRUE(server.Started()) << server.Stderr();
  struct Case {
    std::string value;
    std::string escaped;
  };
  const Case values[] = {{"alice", "alice"},     {"b", "b"},
                         {"Alice", "Alice"},     {" alice ", "%20alice%20"},
                         {"a/b", "a%2Fb"},       {"a+b", "a%2Bb"},
                         {"\xC3\xBC", "%C3%BC"}, {"\xFF", "%FF"},
                         {"a.svg", "a.svg"},     {std::string(1024, 'x'), std::string(1024, 'x')}};
  struct StyleCase {
    std::string query;
    Style style;
  };
  Style colourful;
  colourful.Background = RGBA{255, 0, 0, 128};
  colourful.Hues = {200, 220.5};
  colourful.ColorSaturation = 0.7;
  colourful.ColorLightness = {0.35, 0.75};
  colourful.IconPadding = 0.1;
  Style flat;
  flat.Background = RGBA{250, 250, 250, 255};
  flat.IconPadding = 0;
  const StyleCase styles[] = {
      {"", Style{}},
      {"&background=ff000080&hues=200,220.5&saturation=0.7&lightness=0.35,0.75&padding=0.1", colourful},
      {"&padding=0&background=fafafa", flat},
  };
  // One curl run per size, style and format fetches every value; the
  // bodies follow one another on its output.
  for (const std::int64_t size : {1, 16, 64, 200, 1024}) {
    for (const StyleCase& style : styles) {
      for (const char* format : {"svg", "png"}) {
        std::vector<std::string> urls;
        std::string expected;
        for (const Case& value : values) {
          if (size == 1024 && &value - values >= 2) {
            break;  // the largest pictures for two values only
          }
          const Result<Icon> icon = Generate(value.value, size, style.style);
          ASSERT_TRUE(icon.ok());
          expected += std::string_view(format) == "svg" ? icon->ToSVG().value() : bytesText(icon->ToPNG().value());
          urls.push_back(
              server.Url("/v1/" + value.escaped + "." + format + "?size=" + std::to_string(size) + style.query));
        }
        const CommandRun run = Curl(urls);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out == expected) << format << " at " << size << style.query;
        if (style.query.empty()) {
          // The first value is alice, whose picture users compare with the program's.
          std::vector<std::string> program = {"-value", "alice", "-size", std::to_string(size), "-format", format};
          const std::string picture = RunProgram(program).out;
          EXPECT_TRUE(run.out.starts_with(picture) && !picture.empty()) << format << " at " << size;
        }
      }
    }
  }
}

TEST(Service, AnswersWithTheRightStatusesAndHeaders) {
  ServerProcess server;
  ASSERT_TRUE(server.Started()) << server.Stderr();
  const auto status = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-o", "/dev/null", "-w", "%{http_code}"};
    all.insert(all.end(), args.begin(), args.end());
    return Curl(all).out;
  };
  EXPECT_EQ(status({server.Url("/v1/alice.svg")}), "200");
  EXPECT_EQ(status({server.Url("/v1/alice.png?size=1025")}), "400");
  EXPECT_EQ(status({server.Url("/v1/alice.gif")}), "404");
  EXPECT_EQ(status({"-X", "POST", server.Url("/v1/alice.svg")}), "405");
  EXPECT_EQ(status({"--data", "x", server.Url("/v1/alice.svg")}), "413");
  EXPECT_EQ(status({server.Url("/v1/" + std::string(1025, 'a') + ".svg")}), "414");
  EXPECT_EQ(status({server.Url("/v1/a.svg?q=" + std::string(5000, 'a'))}), "414");
  EXPECT_EQ(status({"-H", "X-Big: " + std::string(17000, 'a'), server.Url("/v1/alice.svg")}), "431");
  EXPECT_EQ(status({"-H", "Host:", server.Url("/v1/alice.svg")}), "400");
  EXPECT_EQ(status({server.Url("/healthz")}), "200");
  EXPECT_EQ(status({server.Url("/readyz")}), "200");

  const CommandRun head = Curl({"-I", server.Url("/v1/alice.png?size=64")});
  const CommandRun full = Curl({"-i", server.Url("/v1/alice.png?size=64")});
  const std::vector<HttpResponse> heads = ParseResponses(head.out, {true});
  const std::vector<HttpResponse> fulls = ParseResponses(full.out);
  ASSERT_EQ(heads.size(), 1U);
  ASSERT_EQ(fulls.size(), 1U);
  EXPECT_EQ(heads[0].Field("content-length"), fulls[0].Field("content-length"));
  EXPECT_EQ(heads[0].Field("etag"), fulls[0].Field("etag"));
  EXPECT_EQ(fulls[0].Field("cache-control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(fulls[0].Field("access-control-allow-origin"), "*");
  EXPECT_EQ(fulls[0].Field("x-content-type-options"), "nosniff");
  EXPECT_FALSE(fulls[0].Field("date").empty());

  const std::string etag = fulls[0].Field("etag");
  const CommandRun notModified = Curl({"-i", "-H", "If-None-Match: " + etag, server.Url("/v1/alice.png?size=64")});
  EXPECT_EQ(statusOf(notModified.out), 304);
  const CommandRun svg = Curl({"-i", server.Url("/v1/alice.svg")});
  EXPECT_EQ(ParseResponses(svg.out)[0].Field("content-security-policy"), "default-src 'none'");

  const CommandRun preflight = Curl({"-i", "-X", "OPTIONS", "-H", "Origin: http://other.example", "-H",
                                     "Access-Control-Request-Method: GET", server.Url("/v1/alice.png")});
  const std::vector<HttpResponse> answers = ParseResponses(preflight.out);
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0].status, 204);
  EXPECT_EQ(answers[0].Field("access-control-allow-methods"), "GET, HEAD, OPTIONS");

  const CommandRun busy = Curl({"-H", "X-Big: " + std::string(17000, 'a'), server.Url("/v1/alice.svg")});
  EXPECT_EQ(busy.out, "request header over 16384 bytes\n");
}

TEST(Service, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
  ServerProcess server;
  ASSERT_TRUE(server.Started()) << server.Stderr();
  // curl reuses one connection for both.
  const CommandRun two =
      Curl({"-v", "-o", "/dev/null", "-o", "/dev/null", server.Url("/v1/a.svg"), server.Url("/v1/b.png")});
  EXPECT_NE(two.err.find("Re-using existing connection"), std::string::npos) << two.err;
  const std::string pipelined = RawExchange(server.Port(),
                                            "GET /v1/a.png?size=32 HTTP/1.1\r\nHost: t\r\n\r\n"
                                            "HEAD /v1/b.svg HTTP/1.1\r\nHost: t\r\n\r\n"
                                            "GET /nowhere HTTP/1.1\r\nHost: t\r\n\r\n"
                                            "GET /v1/c.svg HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  const std::vector<HttpResponse> responses = ParseResponses(pipelined, {false, true, false, false});
  ASSERT_EQ(responses.size(), 4U);
  EXPECT_EQ(responses[0].body, bytesText(Generate("a", 32)->ToPNG().value()));
  EXPECT_TRUE(responses[1].body.empty());
  EXPECT_EQ(responses[2].status, 404);
  EXPECT_EQ(responses[3].body, Generate("c", 200)->ToSVG().value());
}

TEST(Service, StillAnswersAfterMalformedRequests) {
  ServerProcess server;
  ASSERT_TRUE(server.Started()) << server.Stderr();
  const std::string requests[] = {
      "GET /v1/a.svg HTTP/1.1\nHost: t\n\n",
      "GET /v1/a.svg HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
      "GET /v1/a.svg HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
      "POST /v1/a.svg HTTP/1.1\r\nHost: t\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'x'),
      "GET /v1/a.svg HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n",
      "GET /v1/a.svg HTTP/1.1\r\nHost: t\r\nX: " + std::string(20000, 'y') + "\r\n\r\n",
      "GET /v1/a.svg HTTP/1.1\r\nHost: t\r\nX: \x01\x02\r\n\r\n",
      std::string("\0\0\0\0GET / HTTP/1.1\r\n\r\n", 23),
      "\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03",
      "GET /v1/\xff\xfe.svg HTTP/1.1\r\nHost: t\r\n\r\n",
      "GET http://[::1/v1/a.svg HTTP/1.1\r\nHost: t\r\n\r\n",
      "GET /v1/a.svg HTTP/1.1\r\nHost: t\r\n",  // never finished: cut by the header timeout, not answered
      std::string(70000, 'G'),
  };
  for (const std::string& request : requests) {
    const std::string answer = RawExchange(server.Port(), request, milliseconds(3000 * kSlowdown));
    if (!answer.empty()) {
      const int status = statusOf(answer);
      EXPECT_TRUE(status >= 200 && status < 600) << request.substr(0, 40);
    }
    EXPECT_EQ(statusOf(get(server.Port(), "/healthz")), 200) << "after " << request.substr(0, 40);
  }
}

TEST(Service, CutsSilentAndSlowHeadersAtTheHeaderTimeoutAndIdleConnectionsAtTheIdleTimeout) {
  ServerProcess server({"-header-timeout", "500ms", "-idle-timeout", "1500ms"});
  ASSERT_TRUE(server.Started()) << server.Stderr();
  const auto cutAfter = [&](const std::function<void(Client&)>& before, bool trickle) {
    Client client(server.Port());
    before(client);
    const auto start = Clock::now();
    for (std::size_t i = 0; trickle && !client.Ended() && i < 40; ++i) {
      client.Send("G");  // a byte every 100 ms
      client.Receive(milliseconds(100));
    }
    client.Receive(milliseconds(5000 * kSlowdown));
    EXPECT_TRUE(client.Ended());
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  };
  const auto nothing = [](Client&) {};
  // Silent, or a byte at a time: the header timeout from the accept, not
  // the idle timeout, and not restarted by each byte.
  for (const bool trickle : {false, true}) {
    const long took = cutAfter(nothing, trickle);
    EXPECT_GE(took, 400) << trickle;
    EXPECT_LT(took, 1400 * kSlowdown) << trickle;
  }
  // After a response, the idle timeout.
  const long idle = cutAfter(
      [](Client& client) {
        client.Send("GET /v1/a.svg HTTP/1.1\r\nHost: t\r\n\r\n");
        client.Receive(milliseconds(5000), [](const std::string& bytes) { return ParseResponses(bytes).size() == 1; });
      },
      false);
  EXPECT_GE(idle, 1400);
  EXPECT_LT(idle, 3000 * kSlowdown);
}

TEST(Service, OverTheConnectionLimitAnswersProbesAndRefusesTheRestWithTheUsualHeaders) {
  // Several loops: a connection over the limit is accepted by any of them
  // and answered on the first.
  ServerProcess server({"-max-connections", "2", "-threads", "3"});
  ASSERT_TRUE(server.Started()) << server.Stderr();
  std::vector<std::unique_ptr<Client>> holders;
  for (int i = 0; i < 2; ++i) {
    holders.push_back(std::make_unique<Client>(server.Port()));
  }
  // Once both are in, a third connection is over the limit.
  std::string refused;
  EXPECT_TRUE(WaitUntil(
      [&] {
        refused = get(server.Port(), "/v1/a.svg");
        return statusOf(refused) == 503;
      },
      milliseconds(5000)));
  const std::vector<HttpResponse> answers = ParseResponses(refused);
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0].body, "too many connections\n");
  EXPECT_EQ(answers[0].Field("retry-after"), "1");
  EXPECT_EQ(answers[0].Field("cache-control"), "no-store");
  EXPECT_EQ(answers[0].Field("x-content-type-options"), "nosniff");
  EXPECT_FALSE(answers[0].Field("date").empty());
  // The probes are answered all the same, so a flood fails no liveness check.
  EXPECT_EQ(RunCommand({ServerPath(), "-probe", server.Url("/healthz")}).status, 0);
  EXPECT_EQ(statusOf(get(server.Port(), "/readyz")), 200);
  holders.clear();
  EXPECT_TRUE(WaitUntil([&] { return statusOf(get(server.Port(), "/v1/a.svg")) == 200; }, milliseconds(5000)));
}

// The value of a sample in a /metrics text: `name` with its labels; -1
// when there is none.
long sampleOf(const std::string& metrics, const std::string& name) {
  const std::string line = "\n" + name + " ";
  const std::size_t at = metrics.find(line);
  return at == std::string::npos ? -1 : std::atol(metrics.c_str() + at + line.size());
}

// The body of /metrics once the service takes the connection (over the
// limit it is refused); each refusal on the way is counted in `refused`.
std::string metricsOnceAdmitted(int port, long& refused) {
  std::string metrics;
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::string answer = get(port, "/metrics");
        if (statusOf(answer) != 200) {
          ++refused;
          return false;
        }
        metrics = ParseResponses(answer)[0].body;
        return true;
      },
      milliseconds(5000)));
  return metrics;
}

TEST(Service, CountsTheConnectionsOverTheLimitAndWhatBecameOfEach) {
  // Few descriptors, so that a few dozen silent clients take every slot
  // for connections over the limit and the oldest make room.
  ServerProcess server({"-max-connections", "1", "-threads", "1"}, {}, -1, 128);
  ASSERT_TRUE(server.Started()) << server.Stderr();
  auto holder = std::make_unique<Client>(server.Port());
  EXPECT_TRUE(WaitUntil([&] { return statusOf(get(server.Port(), "/v1/a.svg")) == 503; }, milliseconds(5000)));
  EXPECT_EQ(statusOf(get(server.Port(), "/healthz")), 200);
  EXPECT_EQ(statusOf(RawExchange(server.Port(), "BAD\r\n\r\n")), 503);
  {
    Client gone(server.Port());
    gone.ShutdownSend();
    gone.Receive(milliseconds(5000 * kSlowdown));
    EXPECT_TRUE(gone.Ended());
    EXPECT_EQ(gone.Received(), "");
  }
  constexpr long kSilent = 60;
  std::vector<std::unique_ptr<Client>> silent;
  for (long i = 0; i < kSilent; ++i) {
    silent.push_back(std::make_unique<Client>(server.Port()));
  }
  for (const auto& client : silent) {
    client->Receive(milliseconds(5000 * kSlowdown));
    EXPECT_TRUE(client->Ended());
    EXPECT_EQ(statusOf(client->Received()), 503);
  }
  holder.reset();
  // Until the server has seen the holder go, /metrics is over the limit too.
  long refusedMetrics = 0;
  const std::string metrics = metricsOnceAdmitted(server.Port(), refusedMetrics);
  const auto outcome = [&](const std::string& name) {
    return sampleOf(metrics, "visagen_over_limit_outcomes_total{outcome=\"" + name + "\"}");
  };
  EXPECT_EQ(sampleOf(metrics, "visagen_over_limit_connections_total"), 4 + kSilent + refusedMetrics) << metrics;
  EXPECT_EQ(outcome("refused"), 2 + refusedMetrics);
  EXPECT_EQ(outcome("probe"), 1);
  EXPECT_EQ(outcome("abandoned"), 1);
  EXPECT_EQ(outcome("no_slot"), 0);
  // The newest silent ones pushed out the oldest; the rest had their second.
  EXPECT_GT(outcome("evicted"), 0);
  EXPECT_GT(outcome("timeout"), 0);
  EXPECT_EQ(outcome("evicted") + outcome("timeout"), kSilent);
  EXPECT_EQ(sampleOf(metrics, "visagen_refusals_total{reason=\"connection_limit\"}"), 2 + refusedMetrics + kSilent);
}

TEST(Service, RefusesAtOnceAndCountsItWhenNoSlotOverTheLimitIsLeft) {
  // The descriptors the service holds when it plans, found from what 128
  // allow: it keeps 32, and a quarter of the rest for the slots over the
  // limit. Then two free: no slot, and a client over the limit gets the
  // 503 at once.
  const std::vector<std::string> arguments = {"-threads", "1", "-render-threads", "1"};
  std::vector<std::string> many = arguments;
  many.insert(many.end(), {"-max-connections", "100000"});
  std::size_t allowed = 0;
  {
    ServerProcess planner(many, {}, -1, 128);
    ASSERT_TRUE(planner.Started()) << planner.Stderr();
    const std::string said = planner.Stderr();
    const std::size_t at = said.find("file descriptors allow ");
    ASSERT_NE(at, std::string::npos) << said;
    allowed = std::stoul(said.substr(at + std::string("file descriptors allow ").size()));
  }
  std::size_t free = allowed;
  while (free - free / 4 < allowed) {
    ++free;
  }
  ASSERT_EQ(free - free / 4, allowed);
  const std::size_t held = 128 - 32 - free;
  std::vector<std::string> one = arguments;
  one.insert(one.end(), {"-max-connections", "1"});
  ServerProcess server(one, {}, -1, held + 32 + 2);
  ASSERT_TRUE(server.Started()) << server.Stderr();
  // Each type the sanitizers check on the way seen once, with descriptors to spare.
  EXPECT_EQ(statusOf(get(server.Port(), "/healthz")), 200);
  auto holder = std::make_unique<Client>(server.Port());
  long refused = 0;
  EXPECT_TRUE(WaitUntil(
      [&] {
        refused += statusOf(get(server.Port(), "/healthz")) == 503 ? 1 : 0;
        return refused > 0;
      },
      milliseconds(5000)));
  holder.reset();
  const std::string metrics = metricsOnceAdmitted(server.Port(), refused);
  EXPECT_EQ(sampleOf(metrics, "visagen_over_limit_connections_total"), refused) << metrics;
  EXPECT_EQ(sampleOf(metrics, "visagen_over_limit_outcomes_total{outcome=\"no_slot\"}"), refused);
  EXPECT_EQ(sampleOf(metrics, "visagen_over_limit_outcomes_total{outcome=\"probe\"}"), 0);
}

// Each of `count` clients sends a request and must get an answer or see its
// connection closed within two seconds: none may hang in the backlog.
// Returns how many were refused (a 503 or closed).
int expectNoClientHangs(int port, int count) {
  int refused = 0;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<Client>(port));
    clients.back()->Send("GET /v1/a.svg HTTP/1.1\r\nHost: t\r\n\r\n");
  }
  for (const auto& client : clients) {
    client->Receive(milliseconds(2000 * kSlowdown),
                    [](const std::string& bytes) { return ParseResponses(bytes).size() == 1; });
    const std::vector<HttpResponse> answers = ParseResponses(client->Received());
    EXPECT_TRUE(client->Ended() || answers.size() == 1) << &client - clients.data();
    if (!answers.empty()) {
      EXPECT_TRUE(answers[0].status == 200 || answers[0].status == 503) << answers[0].status;
    }
    refused += answers.empty() || answers[0].status == 503 ? 1 : 0;
  }
  return refused;
}

TEST(Service, FitsItsConnectionsIntoTheDescriptorsItMayOpen) {
  // Fewer descriptors than -max-connections asks for: fewer connections,
  // said at the start, and a flood of silent ones leaves probes answered.
  ServerProcess server({"-threads", "1"}, {}, -1, 128);
  ASSERT_TRUE(server.Started()) << server.Stderr();
  EXPECT_NE(server.Stderr().find("file descriptors allow"), std::string::npos) << server.Stderr();
  std::vector<std::unique_ptr<Client>> flood;
  for (int i = 0; i < 150; ++i) {
    flood.push_back(std::make_unique<Client>(server.Port()));
  }
  EXPECT_TRUE(WaitUntil([&] { return statusOf(get(server.Port(), "/v1/a.svg")) == 503; }, milliseconds(5000)));
  EXPECT_EQ(RunCommand({ServerPath(), "-probe", server.Url("/healthz")}).status, 0);
  EXPECT_EQ(expectNoClientHangs(server.Port(), 20), 20);
  EXPECT_EQ(RunCommand({ServerPath(), "-probe", server.Url("/healthz")}).status, 0);
}

TEST(Service, RefusesClientsRatherThanLeavingThemWaitingWhenOutOfDescriptors) {
  ServerProcess server({"-threads", "1"});
  ASSERT_TRUE(server.Started()) << server.Stderr();
  // UndefinedBehaviorSanitizer checks the type of an object the first time
  // it sees one, through a pipe it opens: out of descriptors, it would take
  // Boost's error categories for objects of another type. A request
  // answered shows it each of them first.
  EXPECT_EQ(statusOf(get(server.Port(), "/v1/a.svg")), 200);
  // Out of descriptors behind its back: two left.
  std::size_t open = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(server.Pid()) + "/fd")) {
    ++open;
  }
  rlimit before{};
  ASSERT_EQ(::prlimit(server.Pid(), RLIMIT_NOFILE, nullptr, &before), 0);
  const rlimit limit{open + 2, before.rlim_max};
  ASSERT_EQ(::prlimit(server.Pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
  const int refused = expectNoClientHangs(server.Port(), 10);
  EXPECT_GT(refused, 0);
  // Each refusal is also an over-limit connection that found no slot, as
  // the metrics' documentation adds them up.
  ASSERT_EQ(::prlimit(server.Pid(), RLIMIT_NOFILE, &before, nullptr), 0);
  const std::string metrics = Curl({server.Url("/metrics")}).out;
  const long refusals = sampleOf(metrics, "visagen_refusals_total{reason=\"connection_limit\"}");
  EXPECT_GT(refusals, 0) << metrics;
  EXPECT_EQ(sampleOf(metrics, "visagen_over_limit_connections_total"), refusals) << metrics;
  EXPECT_EQ(sampleOf(metrics, "visagen_over_limit_outcomes_total{outcome=\"no_slot\"}"), refusals) << metrics;
}

TEST(Service, RefusesPNGsWith503WhenTheQueueIsFullAndStaysHealthy) {
  ServerProcess server({"-render-threads", "1", "-render-queue", "2", "-cache-bytes", "0", "-threads", "2"});
  ASSERT_TRUE(server.Started()) << server.Stderr();
  std::vector<std::string> answers(24);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    clients.emplace_back(
        // Three 1024-px pictures are drawn one after another: under the
        // sanitizers on a busy machine the last one can take more than 5 s.
        [&, i] {
          answers[i] = get(server.Port(), "/v1/flood" + std::to_string(i) + ".png?size=1024", "",
                           std::chrono::seconds(5 * kSlowdown));
        });
  }
  std::this_thread::sleep_for(milliseconds(20));
  long slowest = 0;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    EXPECT_EQ(statusOf(get(server.Port(), "/healthz")), 200);
    slowest = std::max<long>(slowest, std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
  }
  for (std::thread& client : clients) {
    client.join();
  }
  EXPECT_LT(slowest, 100 * kSlowdown);
  int ok = 0;
  int busy = 0;
  for (const std::string& answer : answers) {
    const std::vector<HttpResponse> responses = ParseResponses(answer);
    ASSERT_EQ(responses.size(), 1U);
    if (responses[0].status == 200) {
      ++ok;
    } else {
      EXPECT_EQ(responses[0].status, 503);
      EXPECT_EQ(responses[0].Field("retry-after"), "1");
      ++busy;
    }
  }
  EXPECT_GE(ok, 3);  // the one drawing and the two waiting
  EXPECT_GT(busy, 0);
  const std::string metrics = Curl({server.Url("/metrics")}).out;
  EXPECT_NE(metrics.find("visagen_refusals_total{reason=\"queue_full\"} " + std::to_string(busy) + "\n"),
            std::string::npos);
}

// Whether `bytes` hold `count` whole responses.
std::function<bool(const std::string&)> responsesOf(std::size_t count) {
  return [count](const std::string& bytes) { return ParseResponses(bytes).size() >= count; };
}

TEST(Service, DrainsOnSIGTERMAndFinishesRequestsInFlight) {
  ServerProcess server({"-drain-delay", "300ms"});
  ASSERT_TRUE(server.Started()) << server.Stderr();
  // Being answered: 2,000 pipelined requests whose answers fill every
  // buffer between the two, so that most wait, read or unread, when the
  // signal comes. And a request partly received.
  const std::string request = "GET /v1/drain.png?size=1024 HTTP/1.1\r\nHost: t\r\n\r\n";
  ASSERT_EQ(statusOf(get(server.Port(), "/v1/drain.png?size=1024")), 200);  // cached from now on
  Client pipelined(server.Port());
  std::string requests;
  for (int i = 0; i < 2000; ++i) {
    requests += request;
  }
  ASSERT_TRUE(pipelined.Send(requests));
  Client partial(server.Port());
  partial.Send(request.substr(0, 20));
  // Every byte is with the service before the signal.
  ASSERT_TRUE(WaitUntil([&] { return pipelined.Unacknowledged() == 0 && partial.Unacknowledged() == 0; },
                        milliseconds(5000 * kSlowdown)));

  server.Signal(SIGTERM);
  ASSERT_TRUE(server.WaitForStderr("draining", milliseconds(5000 * kSlowdown))) << server.Stderr();
  EXPECT_EQ(statusOf(get(server.Port(), "/readyz")), 503);
  EXPECT_EQ(statusOf(get(server.Port(), "/healthz")), 200);
  partial.Send(request.substr(20));
  partial.Receive(milliseconds(5000 * kSlowdown));
  std::vector<HttpResponse> answers = ParseResponses(partial.Received());
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[0].Field("connection"), "close");
  EXPECT_TRUE(partial.Ended());

  pipelined.Receive(milliseconds(20000 * kSlowdown));
  EXPECT_TRUE(pipelined.Ended());
  answers = ParseResponses(pipelined.Received());
  ASSERT_EQ(answers.size(), 2000U);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    ASSERT_EQ(answers[i].status, 200) << i;
    ASSERT_EQ(answers[i].Field("connection"), i + 1 == answers.size() ? "close" : "") << i;
  }
  EXPECT_EQ(server.Wait(milliseconds(10000 * kSlowdown)), 0) << server.Stderr();
  EXPECT_NE(server.Stderr().find("stopped"), std::string::npos);
}

TEST(Service, ClosesKeptAliveConnectionsOnlyBetweenRequestsAndAfterTheDrainDelay) {
  ServerProcess server({"-drain-delay", std::to_string(1000 * kSlowdown) + "ms"});
  ASSERT_TRUE(server.Started()) << server.Stderr();
  const std::string request = "GET /v1/a.svg HTTP/1.1\r\nHost: t\r\n\r\n";
  Client idle(server.Port());
  Client again(server.Port());
  for (Client* client : {&idle, &again}) {
    client->Send(request);
    client->Receive(milliseconds(5000), responsesOf(1));
    ASSERT_EQ(ParseResponses(client->Received()).size(), 1U);
    EXPECT_EQ(ParseResponses(client->Received())[0].Field("connection"), "");
  }
  server.Signal(SIGTERM);
  ASSERT_TRUE(server.WaitForStderr("draining", milliseconds(5000 * kSlowdown))) << server.Stderr();
  // During the drain delay: a kept-alive connection and a new one are
  // answered, and told that the connection closes.
  again.Send(request);
  again.Receive(milliseconds(5000), responsesOf(2));
  Client fresh(server.Port());
  fresh.Send(request);
  fresh.Receive(milliseconds(5000), responsesOf(1));
  for (Client* client : {&again, &fresh}) {
    const std::vector<HttpResponse> answers = ParseResponses(client->Received());
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back().status, 200);
    EXPECT_EQ(answers.back().Field("connection"), "close");
  }
  // The idle one is closed once listening has stopped, never before.
  idle.Receive(milliseconds(10000 * kSlowdown));
  EXPECT_TRUE(idle.Ended());
  EXPECT_NE(server.Stderr().find("stopped listening"), std::string::npos) << server.Stderr();
  EXPECT_EQ(ParseResponses(idle.Received()).size(), 1U);
  EXPECT_EQ(server.Wait(milliseconds(10000 * kSlowdown)), 0) << server.Stderr();
}

TEST(Service, ClientsArrivingAsListeningStopsAreAnsweredOrRefusedNeverCutOff) {
  // A new connection for every request, from 20 clients at once, while
  // the service stops: a connection in the backlog or halfway through its
  // handshake when the listener closes would be reset after its request
  // went out.
  ServerProcess server({"-drain-delay", "100ms"});
  ASSERT_TRUE(server.Started()) << server.Stderr();
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::atomic<int> cut{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 20; ++i) {
    clients.emplace_back([&] {
      while (!stop.load()) {
        Client client(server.Port());
        if (!client.Connected()) {
          continue;  // refused: nothing was sent
        }
        client.Send("GET /v1/a.svg HTTP/1.1\r\nHost: t\r\n\r\n");
        client.Receive(milliseconds(5000 * kSlowdown), responsesOf(1));
        ++(ParseResponses(client.Received()).size() == 1 ? answered : cut);
      }
    });
  }
  EXPECT_TRUE(WaitUntil([&] { return answered.load() > 200; }, milliseconds(5000 * kSlowdown)));
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(milliseconds(10000 * kSlowdown)), 0) << server.Stderr();
  stop.store(true);
  for (std::thread& client : clients) {
    client.join();
  }
  EXPECT_EQ(cut.load(), 0) << answered.load() << " answered";
}

TEST(Service, DrainsAndExitsCleanlyOnSIGINTAndSIGHUPAsOnSIGTERM) {
  for (const int signal : {SIGINT, SIGHUP}) {
    ServerProcess server;
    ASSERT_TRUE(server.Started()) << server.Stderr();
    Client client(server.Port());
    client.Send("GET /v1/a.svg HTTP/1.1\r\nHost: t\r\n\r\n");
    client.Receive(milliseconds(5000), responsesOf(1));
    server.Signal(signal);
    EXPECT_EQ(server.Wait(milliseconds(10000 * kSlowdown)), 0) << signal << server.Stderr();
    EXPECT_NE(server.Stderr().find("draining"), std::string::npos) << signal;
    client.Receive(milliseconds(5000));
    EXPECT_TRUE(client.Ended());
  }
}

TEST(Service, ExitsAtOnceOnASecondSignal) {
  ServerProcess server({"-drain-delay", "30s"});
  ASSERT_TRUE(server.Started()) << server.Stderr();
  server.Signal(SIGINT);
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(server.Wait(milliseconds(0)), -1);  // draining
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(milliseconds(3000)), 128 + SIGTERM);
}

TEST(Service, ProbesAndLogsAndRefusesBadOptions) {
  const std::string key = "a key of this test, 32 bytes...";
  const std::string keyFile = ::testing::TempDir() + "visagen-log-key";
  std::ofstream(keyFile, std::ios::binary) << key;
  ServerProcess server({"-access-log", "json", "-log-key-file", keyFile});
  ASSERT_TRUE(server.Started()) << server.Stderr();
  EXPECT_EQ(RunCommand({ServerPath(), "-probe", server.Url("/healthz")}).status, 0);
  const CommandRun missing = RunCommand({ServerPath(), "-probe", server.Url("/nowhere")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("status 404"), std::string::npos);
  EXPECT_EQ(RunCommand({ServerPath(), "-probe", "http://localhost:1/healthz"}).status, 1);
  EXPECT_EQ(RunCommand({ServerPath(), "-probe", "https://example.com/"}).status, 1);

  EXPECT_EQ(statusOf(get(server.Port(), "/v1/secret%40example.com.svg")), 200);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (server.Stdout().find("picture") == std::string::npos && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  const std::string log = server.Stdout();
  EXPECT_NE(log.find("\"value_hmac\":\"" + server::ValueDigest(key, "secret@example.com") + "\""), std::string::npos)
      << log;
  EXPECT_EQ(log.find("secret"), std::string::npos);

  const CommandRun bad = RunCommand({ServerPath(), "-threads", "0"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("invalid value \"0\" for flag -threads"), std::string::npos);
  EXPECT_NE(bad.err.find("Usage of "), std::string::npos);
  const CommandRun taken = RunCommand({ServerPath(), "-listen", "127.0.0.1:" + std::to_string(server.Port())});
  EXPECT_EQ(taken.status, 1);
  EXPECT_NE(taken.err.find("cannot listen on"), std::string::npos);
  for (const std::string listen : {"127.0.0.1", "127.0.0.1:65536", "127.0.0.1:-1", "localhost:80", "[::1:80"}) {
    const CommandRun notAddress = RunCommand({ServerPath(), "-listen", listen});
    EXPECT_EQ(notAddress.status, 1) << listen;
    EXPECT_NE(notAddress.err.find("cannot listen on " + listen + ": not an address and port"), std::string::npos)
        << listen << ": " << notAddress.err;
  }
  ServerProcess fromEnvironment({}, {{"VISAGEN_MAX_PNG_SIZE", "32"}});
  ASSERT_TRUE(fromEnvironment.Started());
  EXPECT_EQ(statusOf(get(fromEnvironment.Port(), "/v1/a.png?size=33")), 400);
}

}  // namespace
}  // namespace visagen::testing
