// The built service on a loopback port, with real clients: curl and raw sockets.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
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

std::string get(int port, const std::string& target, const std::string& fields = "") {
  return RawExchange(port, "GET " + target + " HTTP/1.1\r\nHost: t\r\n" + fields + "Connection: close\r\n\r\n");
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

TEST(Service, CutsSlowHeadersAndIdleConnections) {
  ServerProcess server({"-header-timeout", "500ms", "-idle-timeout", "300ms"});
  ASSERT_TRUE(server.Started()) << server.Stderr();
  for (const std::string& partial : {std::string("GET /v1/a.svg HTTP/1.1\r\nHost"), std::string()}) {
    const auto start = Clock::now();
    const std::string answer = RawExchange(server.Port(), partial, milliseconds(5000), true);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    EXPECT_TRUE(answer.empty());
    EXPECT_GE(took, partial.empty() ? 250 : 450);
    EXPECT_LT(took, 2000 * kSlowdown);
  }
}

TEST(Service, ClosesConnectionsOverTheLimitAtOnce) {
  ServerProcess server({"-max-connections", "2", "-threads", "1"});
  ASSERT_TRUE(server.Started()) << server.Stderr();
  std::vector<std::thread> holders;
  for (int i = 0; i < 2; ++i) {
    holders.emplace_back([&] { RawExchange(server.Port(), "", milliseconds(1500 * kSlowdown), true); });
  }
  std::this_thread::sleep_for(milliseconds(300 * kSlowdown));
  const std::string refused = get(server.Port(), "/healthz");
  EXPECT_EQ(statusOf(refused), 503);
  EXPECT_NE(refused.find("too many connections"), std::string::npos);
  for (std::thread& holder : holders) {
    holder.join();
  }
  EXPECT_EQ(statusOf(get(server.Port(), "/healthz")), 200);
}

TEST(Service, RefusesPNGsWith503WhenTheQueueIsFullAndStaysHealthy) {
  ServerProcess server({"-render-threads", "1", "-render-queue", "2", "-cache-bytes", "0", "-threads", "2"});
  ASSERT_TRUE(server.Started()) << server.Stderr();
  std::vector<std::string> answers(24);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    clients.emplace_back(
        [&, i] { answers[i] = get(server.Port(), "/v1/flood" + std::to_string(i) + ".png?size=1024"); });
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

TEST(Service, DrainsOnSIGTERMAndFinishesRequestsInFlight) {
  ServerProcess server({"-render-threads", "1", "-drain-delay", "50ms", "-cache-bytes", "0"});
  ASSERT_TRUE(server.Started()) << server.Stderr();
  // Drawn one after another, they take several times the drain delay.
  const std::string size = kSlowdown > 1 ? "512" : "1024";
  std::vector<std::string> answers(16);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    clients.emplace_back([&, i] {
      answers[i] = RawExchange(
          server.Port(), "GET /v1/term" + std::to_string(i) + ".png?size=" + size + " HTTP/1.1\r\nHost: t\r\n\r\n",
          milliseconds(10000 * kSlowdown), true);
    });
  }
  // Every request reached the service before the signal: a connection still
  // in the listener's backlog when listening stops is refused by the system.
  const auto deadline = Clock::now() + std::chrono::seconds(10 * kSlowdown);
  while (Clock::now() < deadline && Curl({server.Url("/metrics")})
                                            .out.find("visagen_open_connections " + std::to_string(answers.size() + 1) +
                                                      "\n") == std::string::npos) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  server.Signal(SIGTERM);
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(statusOf(get(server.Port(), "/readyz")), 503);  // still served while draining
  EXPECT_EQ(statusOf(get(server.Port(), "/healthz")), 200);
  for (std::thread& client : clients) {
    client.join();
  }
  // Every one is answered; those that end after the drain delay close
  // their connection.
  int closed = 0;
  for (const std::string& answer : answers) {
    const std::vector<HttpResponse> responses = ParseResponses(answer);
    ASSERT_EQ(responses.size(), 1U) << server.Stderr();
    EXPECT_EQ(responses[0].status, 200);
    closed += responses[0].Field("connection") == "close" ? 1 : 0;
  }
  EXPECT_GT(closed, 0);
  EXPECT_EQ(server.Wait(milliseconds(10000 * kSlowdown)), 0) << server.Stderr();
  EXPECT_NE(server.Stderr().find("stopped"), std::string::npos);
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
