// The built service against what it shares with its surroundings: its
// standard output, the CPUs it may use, the memory it is given.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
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
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(server.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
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
  // With the values asked for, %e9 and %c3%a9 are two values in the log.
  const std::string latin = logLineOf({"-log-values"}, "/v1/%e9.svg");
  const std::string utf8 = logLineOf({"-log-values"}, "/v1/%c3%a9.svg");
  EXPECT_NE(latin.find(R"("value":"%E9")"), std::string::npos) << latin;
  EXPECT_NE(utf8.find(R"("value":"%C3%A9")"), std::string::npos) << utf8;
}

}  // namespace
}  // namespace visagen::testing
