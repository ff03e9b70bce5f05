// The built service against what it shares with its surroundings: its
// standard output, the CPUs it may use, the memory it is given.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "server/access_log.hpp"
#include "support/server_process.hpp"

namespace visagen::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string get(int port, const std::string& target) {
  return RawExchange(port, "GET " + target + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
}

int statusOf(const std::string& bytes) {
  const std::vector<HttpResponse> responses = ParseResponses(bytes);
  return responses.empty() ? 0 : responses.front().status;
}

// The value of a sample without labels in a /metrics text, or -1.
long long sampleOf(const std::string& metrics, const std::string& name) {
  const std::size_t at = metrics.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::atoll(metrics.c_str() + at + name.size() + 2);
}

TEST(Service, KeepsAnsweringWhileNobodyReadsItsAccessLog) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ServerProcess server({"-access-log", "json", "-threads", "2"}, {}, fds[1]);
  ::close(fds[1]);
  ASSERT_TRUE(server.Started()) << server.Stderr();
  // About 1.4 MB of log lines: more than the pipe and the log's queue hold.
  std::string pipelined;
  for (int i = 0; i < 2000; ++i) {
    pipelined += "GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n";
  }
  for (int round = 0; round < 5; ++round) {
    EXPECT_EQ(ParseResponses(RawExchange(server.Port(), pipelined, seconds(30))).size(), 2000U) << round;
  }
  EXPECT_EQ(statusOf(get(server.Port(), "/healthz")), 200);
  EXPECT_EQ(statusOf(get(server.Port(), "/v1/stalled.png?size=16")), 200);
  const std::vector<HttpResponse> metrics = ParseResponses(get(server.Port(), "/metrics"));
  ASSERT_EQ(metrics.size(), 1U);
  EXPECT_GT(sampleOf(metrics.front().body, "visagen_access_log_dropped_total"), 0) << metrics.front().body;
  // It still stops when asked, though the log never drains.
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(seconds(30)), 0) << server.Stderr();
  ::close(fds[0]);
}

TEST(Service, TakesTheLargestDurationsAsNoDeadlineRatherThanOneInThePast) {
  const std::string largest = "2562047h47m16.854775807s";  // the largest number of nanoseconds
  ServerProcess server({"-idle-timeout", largest, "-header-timeout", largest, "-write-timeout", largest, "-drain-delay",
                        "0s", "-shutdown-timeout", largest});
  ASSERT_TRUE(server.Started()) << server.Stderr();
  // A connection that waits a moment before its request, and another in
  // the middle of it, is still served: a deadline that wrapped into the
  // past would have cut it at the next look.
  for (const std::string& first : {std::string(), std::string("GET /healthz HTTP/1.1\r\n")}) {
    const int fd = ConnectLoopback(server.Port());
    ASSERT_GE(fd, 0);
    const std::string rest = first.empty() ? "GET /healthz HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"
                                           : "Host: t\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
    std::this_thread::sleep_for(milliseconds(500));
    ASSERT_EQ(::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string waited;
    char buffer[4096];
    for (ssize_t n = 0; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      waited.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_EQ(statusOf(waited), 200) << (first.empty() ? "idle first" : "inside the header");
  }
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(seconds(30)), 0) << server.Stderr();
  // One nanosecond more is refused, not wrapped.
  ServerProcess refused({"-idle-timeout", "2562047h47m16.854775808s"});
  EXPECT_FALSE(refused.Started());
  EXPECT_NE(refused.Stderr().find("value out of range"), std::string::npos) << refused.Stderr();
}

// The access log's line for one picture request to a new service.
std::string logLineOf(const std::vector<std::string>& options, const std::string& target) {
  std::vector<std::string> arguments = {"-access-log", "json"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  ServerProcess server(arguments);
  EXPECT_TRUE(server.Started()) << server.Stderr();
  EXPECT_EQ(statusOf(get(server.Port(), target)), 200);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(seconds(30)), 0);
  return server.Stdout();
}

TEST(Service, LogsValuesUnderAKeyOfItsOwnOrTheOneConfigured) {
  // A new key at each start: the same value has another digest.
  const std::string first = logLineOf({}, "/v1/alice.svg");
  const std::string second = logLineOf({}, "/v1/alice.svg");
  const std::regex digest(R"re("value_hmac":"([0-9a-f]{12})")re");
  std::smatch a;
  std::smatch b;
  ASSERT_TRUE(std::regex_search(first, a, digest)) << first;
  ASSERT_TRUE(std::regex_search(second, b, digest)) << second;
  EXPECT_NE(a[1].str(), b[1].str());
  // A key from a file: the same digest in every run.
  const std::string keyFile = ::testing::TempDir() + "visagen-resources-key";
  std::ofstream(keyFile, std::ios::binary) << std::string(32, 'z');
  for (int run = 0; run < 2; ++run) {
    const std::string keyed = logLineOf({"-log-key-file", keyFile}, "/v1/alice.svg");
    EXPECT_NE(keyed.find("\"value_hmac\":\"" + server::ValueDigest(std::string(32, 'z'), "alice") + "\""),
              std::string::npos)
        << keyed;
  }
  // A key file that cannot be read, or too short to be a key, stops the start.
  std::ofstream(keyFile, std::ios::binary | std::ios::trunc) << "short";
  for (const std::string& file : {keyFile, ::testing::TempDir() + "no-such-key"}) {
    ServerProcess refused({"-access-log", "json", "-log-key-file", file});
    EXPECT_FALSE(refused.Started());
    EXPECT_NE(refused.Stderr().find("access log key " + file), std::string::npos) << refused.Stderr();
  }
  // With the values asked for, %E9 and %C3%A9 are two values in the log.
  const std::string latin = logLineOf({"-log-values"}, "/v1/%E9.svg");
  const std::string utf8 = logLineOf({"-log-values"}, "/v1/%C3%A9.svg");
  EXPECT_NE(latin.find(R"("value":"%E9")"), std::string::npos) << latin;
  EXPECT_NE(utf8.find(R"("value":"%C3%A9")"), std::string::npos) << utf8;
}

// A peer on a loopback port that answers one connection with `answer`, then
// keeps it open for `hold` or closes it.
class FakePeer {
 public:
  FakePeer(std::string answer, std::chrono::milliseconds hold) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, answer = std::move(answer), hold] {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        return;
      }
      std::string request;
      char buffer[4096];
      for (ssize_t n = 0;
           request.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        request.append(buffer, static_cast<std::size_t>(n));
      }
      (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      // Until the hold is over or the client has gone.
      pollfd gone{fd, POLLIN, 0};
      (void)::poll(&gone, 1, static_cast<int>(hold.count()));
      ::close(fd);
    });
  }
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;
  ~FakePeer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) {
      thread_.join();
    }
    ::close(listener_);
  }
  [[nodiscard]] std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/healthz"; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(Service, ProbeFailsOnPeersThatHangOrMisspeakAndRepeatsNoByteOfTheirs) {
  struct Case {
    std::string answer;
    std::chrono::milliseconds hold;
    int status;
    std::string said;  // a part of the message, when it fails
  };
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n";
  const Case cases[] = {
      {ok, milliseconds(0), 0, ""},
      {ok, seconds(8), 0, ""},  // the whole answer, then the peer keeps the connection: enough
      {"HTTP/1.1 200 OK\r\n", seconds(8), 1, "no whole answer within 5 s"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nok", seconds(8), 1, "no whole answer"},
      {"HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n", milliseconds(0), 1, "probe: "},
      {"HTTP/1.1 2001 OK\r\nContent-Length: 0\r\n\r\n", milliseconds(0), 1, "probe: "},
      {"HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n", milliseconds(0), 1, "probe: "},
      {"HTTP/1.1 204 No Content\r\n\r\n", milliseconds(0), 1, "status 204"},
      {"HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n", milliseconds(0), 1, "status 503"},
      {"HTTP/1.1 503 \x1b[2J\x1b]0;owned\x07\r\nContent-Length: 0\r\n\r\n", milliseconds(0), 1, "probe: "},
      {"\x1b[2J\x1b]0;owned\x07 200 OK\r\n\r\n", milliseconds(0), 1, "probe: "},
      {"", milliseconds(0), 1, "probe: "},
  };
  std::vector<std::unique_ptr<FakePeer>> peers;
  std::vector<std::thread> probes;
  std::vector<CommandRun> runs(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    peers.push_back(std::make_unique<FakePeer>(cases[i].answer, cases[i].hold));
    probes.emplace_back([&, i, url = peers.back()->Url()] { runs[i] = RunCommand({ServerPath(), "-probe", url}); });
  }
  for (std::thread& probe : probes) {
    probe.join();
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string& err = runs[i].err;
    EXPECT_EQ(runs[i].status, cases[i].status) << i << ": " << err;
    EXPECT_NE(err.find(cases[i].said), std::string::npos) << i << ": " << err;
    EXPECT_EQ(err.find_first_of("\x1b\x07"), std::string::npos) << i;
    EXPECT_EQ(err.find("owned"), std::string::npos) << i;
    EXPECT_EQ(runs[i].out, "");
  }
  peers.clear();
}

// The threads of a new service started on the first `cpus` CPUs this
// process may use, with no thread counts given.
int threadsOnCpus(int cpus) {
  cpu_set_t all;
  CPU_ZERO(&all);
  EXPECT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t some;
  CPU_ZERO(&some);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &some);
      ++taken;
    }
  }
  // The child inherits the mask of the thread that starts it.
  EXPECT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
  ServerProcess server;
  EXPECT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_TRUE(server.Started()) << server.Stderr();
  EXPECT_EQ(statusOf(get(server.Port(), "/healthz")), 200);
  const auto count = [&] {
    int threads = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(server.Pid()) + "/task")) {
      threads += entry.is_directory() ? 1 : 0;
    }
    return threads;
  };
  // The threads start one after another: the count once it holds still.
  int threads = count();
  for (int same = 0, looks = 0; same < 4 && looks < 200; ++looks) {
    std::this_thread::sleep_for(milliseconds(25));
    const int now = count();
    same = now == threads ? same + 1 : 0;
    threads = now;
  }
  return threads;
}

TEST(Service, StartsAThreadOfEachKindPerCpuItMayUse) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) {
    GTEST_SKIP() << "needs two CPUs";
  }
  const int one = threadsOnCpus(1);
  // One more I/O thread and one more render thread for each CPU.
  for (int cpus = 2; cpus <= std::min(3, CPU_COUNT(&all)); ++cpus) {
    EXPECT_EQ(threadsOnCpus(cpus), one + 2 * (cpus - 1)) << cpus;
  }
}

TEST(Service, DrawsANewPictureOnceHoweverManyAskForItAtOnce) {
  // The largest picture the test allows, so that its drawing lasts longer
  // than 40 requests take to arrive on a busy machine: one that arrived after
  // the drawing would be a cache hit, and the test would not show the sharing.
  ServerProcess server({"-threads", "2", "-render-threads", "4", "-max-png-size", "2048"});
  ASSERT_TRUE(server.Started()) << server.Stderr();
  // Connections opened first, so that the requests leave close together.
  constexpr int kClients = 40;
  const std::string request = "GET /v1/flight-" + std::to_string(::getpid()) +
                              ".png?size=2048&background=ff000080 HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
  std::vector<int> sockets;
  for (int i = 0; i < kClients; ++i) {
    const int fd = ConnectLoopback(server.Port());
    ASSERT_GE(fd, 0);
    timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockets.push_back(fd);
  }
  for (const int fd : sockets) {
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  }
  std::string first;
  for (const int fd : sockets) {
    std::string answer;
    char buffer[65536];
    for (ssize_t n = 0; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::vector<HttpResponse> responses = ParseResponses(answer);
    ASSERT_EQ(responses.size(), 1U);
    EXPECT_EQ(responses[0].status, 200);
    first = first.empty() ? responses[0].body : first;
    EXPECT_EQ(responses[0].body, first);
  }
  const std::vector<HttpResponse> metrics = ParseResponses(get(server.Port(), "/metrics"));
  ASSERT_EQ(metrics.size(), 1U);
  const std::string& text = metrics[0].body;
  EXPECT_NE(text.find("visagen_render_duration_seconds_count{format=\"png\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("visagen_cache_lookups_total{result=\"miss\"} " + std::to_string(kClients) + "\n"),
            std::string::npos);
}

}  // namespace
}  // namespace visagen::testing
