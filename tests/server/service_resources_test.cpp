// The built service against what it shares with its surroundings: its
// standard output, the CPUs it may use, the memory it is given.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <regex>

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

}  // namespace
}  // namespace visagen::testing
