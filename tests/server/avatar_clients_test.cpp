// The avatar URLs as real clients build them: Perl's Gravatar::URL and
// Libravatar::URL, the npm gravatar package and node-libravatar, against the
// built service on a loopback port; Libravatar's federation through SRV
// records from a dnsmasq on a loopback port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <thread>

#include "support/png_decode.hpp"
#include "support/server_process.hpp"

namespace visagen::testing {
namespace {

const std::string kClients = VISAGEN_TEST_SOURCE_DIR "/server/clients/";

// A URL a client built: the size and the default it was asked for.
struct BuiltURL {
  std::int64_t size = 0;
  std::string fallback;
  std::string url;
};

std::vector<BuiltURL> readURLs(const std::string& lines) {
  std::vector<BuiltURL> urls;
  std::istringstream in(lines);
  BuiltURL built;
  while (in >> built.size >> built.fallback >> built.url) {
    urls.push_back(built);
  }
  return urls;
}

HttpResponse fetch(const std::string& url, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> arguments = {"-D", "-"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back(url);
  const CommandRun run = Curl(arguments);
  const std::vector<HttpResponse> responses = ParseResponses(run.out);
  return responses.empty() ? HttpResponse{} : responses.front();
}

DecodedPNG decode(const HttpResponse& response) {
  return DecodePNG(std::vector<std::uint8_t>(response.body.begin(), response.body.end()));
}

// What every client URL must get: 404 for d=404; otherwise a PNG of the size
// asked for with the pixels of the /v1 URL of its hash (a transparent one
// for d=blank), and 304 for its ETag. `resolve` is curl's --resolve for a
// host name that the test's DNS server knows.
void checkAvatar(const ServerProcess& server, const BuiltURL& built, const std::vector<std::string>& resolve = {}) {
  SCOPED_TRACE(built.url);
  const HttpResponse response = fetch(built.url, resolve);
  if (built.fallback == "404") {
    EXPECT_EQ(response.status, 404);
    return;
  }
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.Field("content-type"), "image/png");
  const DecodedPNG png = decode(response);
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.width, static_cast<std::uint32_t>(built.size));
  EXPECT_EQ(png.height, static_cast<std::uint32_t>(built.size));
  const std::size_t start = built.url.find("/avatar/") + 8;
  const std::string hash = built.url.substr(start, built.url.find_first_of(".?", start) - start);
  ASSERT_TRUE(hash.size() == 32 || hash.size() == 64) << hash;
  if (built.fallback == "blank") {
    bool transparent = true;
    for (std::size_t i = 3; i < png.rgba.size(); i += 4) {
      transparent = transparent && png.rgba[i] == 0;
    }
    EXPECT_TRUE(transparent);
  } else {
    const HttpResponse v1 = fetch(server.Url("/v1/" + hash + ".png?size=" + std::to_string(built.size)));
    EXPECT_EQ(v1.Field("etag"), response.Field("etag"));
    EXPECT_TRUE(decode(v1).rgba == png.rgba);
  }
  const std::string etag = response.Field("etag");
  ASSERT_FALSE(etag.empty());
  std::vector<std::string> conditional = resolve;
  conditional.insert(conditional.end(), {"-H", "If-None-Match: " + etag});
  EXPECT_EQ(fetch(built.url, conditional).status, 304);
}

// Only a build configured by hand without VISAGEN_REQUIRE_TEST_TOOLS lacks them.
constexpr bool kHaveClients = VISAGEN_HAVE_CLIENTS;
constexpr const char* kMissing = "perl, node, npm or dnsmasq is missing (the test package set)";

TEST(AvatarClients, PerlGravatarURLWithShortAndLongKeys) {
  if (!kHaveClients) {
    GTEST_SKIP() << kMissing;
  }
  ServerProcess server;
  ASSERT_TRUE(server.Started()) << server.Stderr();
  const CommandRun run = RunCommand({"perl", kClients + "gravatar_urls.pl", server.Url("/avatar")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<BuiltURL> urls = readURLs(run.out);
  ASSERT_EQ(urls.size(), 32U) << run.out;
  bool longKeys = false;
  for (const BuiltURL& built : urls) {
    longKeys = longKeys || built.url.find("size=") != std::string::npos;
    checkAvatar(server, built);
  }
  EXPECT_TRUE(longKeys);
}

// The package comes from npm into the build tree once, on the first run.
TEST(AvatarClients, NpmGravatarWithItsBaseURL) {
  if (!kHaveClients) {
    GTEST_SKIP() << kMissing;
  }
  const std::string prefix = VISAGEN_TEST_WORK_DIR "/npm";
  struct stat info {};
  if (::stat((prefix + "/node_modules/gravatar/package.json").c_str(), &info) != 0) {
    const CommandRun install = RunCommand(
        {"npm", "install", "--prefix", prefix, "--no-audit", "--no-fund", "--loglevel=error", "gravatar@1.8.2"},
        std::chrono::seconds(180));
    ASSERT_EQ(install.status, 0) << install.err;
  }
  // Avatars go up to 2048, PNGs of this service to 1024 unless it is told otherwise.
  ServerProcess server({"-max-png-size", "2048"});
  ASSERT_TRUE(server.Started()) << server.Stderr();
  const CommandRun run = RunCommand(
      {"env", "NODE_PATH=" + prefix + "/node_modules", "node", kClients + "gravatar_urls.js", server.Url("")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<BuiltURL> urls = readURLs(run.out);
  ASSERT_EQ(urls.size(), 32U) << run.out;
  for (const BuiltURL& built : urls) {
    checkAvatar(server, built);
  }
}

// Whether a socket of `type` can bind 127.0.0.1:port now (port 0: any port);
// sets `bound` to the port it got.
bool canBind(int type, int port, int& bound) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  socklen_t length = sizeof address;
  ok = ok && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  bound = ntohs(address.sin_port);
  return ok;
}

// A port on 127.0.0.1 free for both UDP and TCP when asked: dnsmasq binds both.
int freeDnsPort() {
  int port = 0;
  int same = 0;
  while (!canBind(SOCK_DGRAM, 0, port) || !canBind(SOCK_STREAM, port, same)) {
  }
  return port;
}

bool udpPortTaken(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
  ::close(fd);
  return taken;
}

// dnsmasq answering only from its command line, on 127.0.0.1:port, for as
// long as the object lives (and never longer than the test).
class DnsServer {
 public:
  DnsServer(int port, const std::vector<std::string>& records) : port_(port) {
    std::vector<std::string> argv = {"dnsmasq",
                                     "--keep-in-foreground",
                                     "--conf-file=/dev/null",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--no-poll",
                                     "--pid-file=",
                                     "--listen-address=127.0.0.1",
                                     "--bind-interfaces",
                                     "--port=" + std::to_string(port),
                                     "--log-facility=/dev/null"};
    if (::getuid() == 0) {
      argv.emplace_back("--user=root");  // it would take a user that may not exist
    }
    argv.insert(argv.end(), records.begin(), records.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) {
      pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::execvp("dnsmasq", pointers.data());
      ::execv("/usr/sbin/dnsmasq", pointers.data());  // sbin is not on every PATH
      ::_exit(127);
    }
  }
  ~DnsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  DnsServer(const DnsServer&) = delete;
  DnsServer& operator=(const DnsServer&) = delete;

  // Whether it listens, waiting at most five seconds; false at once when it
  // has exited (another process took its port between the asking and now).
  [[nodiscard]] bool Ready() {
    for (int i = 0; i < 500; ++i) {
      if (udpPortTaken(port_)) {
        return true;
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  int port_;
  pid_t pid_ = -1;
};

TEST(AvatarClients, LibravatarFederationFindsTheServiceBySrvRecords) {
  if (!kHaveClients) {
    GTEST_SKIP() << kMissing;
  }
  ServerProcess server;
  ASSERT_TRUE(server.Started()) << server.Stderr();
  const std::string port = std::to_string(server.Port());
  const std::string domain = "example.test";
  const std::string host = "avatars.example.test";
  int dnsPort = 0;
  std::unique_ptr<DnsServer> dns;
  for (int attempt = 0; attempt < 5 && !dns; ++attempt) {
    dnsPort = freeDnsPort();
    dns = std::make_unique<DnsServer>(
        dnsPort, std::vector<std::string>{"--srv-host=_avatars._tcp." + domain + "," + host + "," + port + ",0,0",
                                          "--srv-host=_avatars-sec._tcp." + domain + "," + host + ",8443,0,0",
                                          "--host-record=" + host + ",127.0.0.1"});
    if (!dns->Ready()) {
      dns.reset();
    }
  }
  ASSERT_TRUE(dns) << "dnsmasq did not start";

  // node-libravatar: the URLs, and the address of the host they name.
  const CommandRun node = RunCommand(
      {"env", "NODE_PATH=/usr/share/nodejs", "node", kClients + "libravatar_urls.js", std::to_string(dnsPort), domain});
  ASSERT_EQ(node.status, 0) << node.err;
  std::istringstream lines(node.out);
  std::string word;
  std::string named;
  std::string address;
  lines >> word >> named >> address;
  ASSERT_EQ(word, "address") << node.out;
  EXPECT_EQ(named, host);
  EXPECT_EQ(address, "127.0.0.1");
  const std::vector<std::string> resolve = {"--resolve", host + ":" + port + ":" + address};
  std::string rest((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
  std::vector<BuiltURL> urls = readURLs(rest);
  ASSERT_EQ(urls.size(), 3U) << node.out;
  // The https URL goes where _avatars-sec points (a TLS front, not this test).
  EXPECT_EQ(urls[2].url, "https://" + host + ":8443/avatar/" +
                             urls[0].url.substr(urls[0].url.find("/avatar/") + 8, 32) + "?size=64");
  urls.pop_back();
  for (const BuiltURL& built : urls) {
    EXPECT_TRUE(built.url.starts_with("http://" + host + ":" + port + "/avatar/")) << built.url;
    checkAvatar(server, built, resolve);
  }

  // Perl's Libravatar::URL, whose resolver reads its server from the environment.
  const CommandRun perl = RunCommand({"env", "RES_NAMESERVERS=127.0.0.1", "RES_OPTIONS=port:" + std::to_string(dnsPort),
                                      "perl", kClients + "libravatar_urls.pl", domain});
  ASSERT_EQ(perl.status, 0) << perl.err;
  const std::vector<BuiltURL> perlURLs = readURLs(perl.out);
  ASSERT_EQ(perlURLs.size(), 4U) << perl.out;
  for (const BuiltURL& built : perlURLs) {
    EXPECT_TRUE(built.url.starts_with("http://" + host + ":" + port + "/avatar/")) << built.url;
    checkAvatar(server, built, resolve);
  }
}

// Redirects are counted with the other requests.
TEST(AvatarService, CountsRedirectsInItsMetrics) {
  ServerProcess server;
  ASSERT_TRUE(server.Started()) << server.Stderr();
  EXPECT_EQ(fetch(server.Url("/v1/alice.svg?size=064")).status, 308);
  EXPECT_EQ(fetch(server.Url("/avatar/c160f8cc69a4f0bf2b0362752353d060?d=404")).status, 404);
  const HttpResponse metrics = fetch(server.Url("/metrics"));
  EXPECT_NE(metrics.body.find("visagen_http_requests_total{status=\"308\",format=\"none\"} 1\n"), std::string::npos)
      << metrics.body;
  EXPECT_NE(metrics.body.find("visagen_http_requests_total{status=\"404\",format=\"none\"} 1\n"), std::string::npos);
}

}  // namespace
}  // namespace visagen::testing
