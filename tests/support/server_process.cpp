/*
 * Starts programs with fork and execvp, captures their output in temporary files, and talks to a
 * server over loopback sockets. spawn points the child's streams at those files, waitFor polls for
 * its end, and ServerProcess and RunCommand read the files back by path. ServerProcess learns its
 * port from the child's standard error, so that file is read again and again while the child runs.
 * Client gathers the bytes of one connection, RawExchange wraps a single request on it, and
 * ParseResponses splits such bytes into responses.
 */
#include "support/server_process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace visagen::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Opens the file afresh on each call, so it sees what a running child has written up to now. A
// file that cannot be opened reads as empty.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// mkstemp replaces the X's in place and creates the file. The file has to exist already, because
// spawn opens it without O_CREAT.
std::string temporaryPath(const char* tag) {
  std::string path =
      std::string(::getenv("TMPDIR") != nullptr ? ::getenv("TMPDIR") : "/tmp") + "/visagen-" + tag + "-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd >= 0) {
    ::close(fd);
  }
  return path;
}

// The child's status once it ends within `timeout`, or -1.
int waitFor(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    // Checked before the deadline, so a timeout of 0 still makes one non-blocking check. An exit
    // with 3 gives 3, and an end by SIGKILL (9) gives 137.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // A waitpid error, such as a child that was reaped already, ends the wait with the same -1 as
    // a timeout.
    if (done < 0 || Clock::now() > deadline) {
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
            const std::string& outPath, const std::string& errPath, int standardOutput,
            std::size_t descriptorLimit = 0) {
  // execvp wants writable char pointers. They point into this copy, so args must not change once
  // the loop below has run.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& a : args) {
    pointers.push_back(a.data());
  }
  pointers.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (descriptorLimit > 0) {
      // Set in the child only, so the test process keeps its own limit. It survives the exec and
      // already bounds the opens below.
      const rlimit limit{descriptorLimit, descriptorLimit};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    for (const auto& [name, value] : environment) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    const int out = standardOutput >= 0 ? standardOutput : ::open(outPath.c_str(), O_WRONLY | O_TRUNC);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_TRUNC);
    // A child that reads its standard input meets the end of file at once. If execvp fails, _exit
    // ends the child with 127 without running the test process's exit handlers or flushing its
    // copied stdio buffers.
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execvp(pointers[0], pointers.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

std::string ServerPath() { return VISAGEN_SERVER; }

ServerProcess::ServerProcess(const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& environment, int standardOutput,
                             std::size_t descriptorLimit)
    : errPath_(temporaryPath("server-err")), outPath_(temporaryPath("server-out")) {
  // Port 0 lets the kernel choose a free port, which is why the real number has to be read from
  // the child's message.
  std::vector<std::string> argv = {ServerPath(), "-listen", "127.0.0.1:0"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  pid_ = spawn(argv, environment, outPath_, errPath_, standardOutput, descriptorLimit);
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    const std::string err = Stderr();
    const std::size_t at = err.find("listening on 127.0.0.1:");
    if (at != std::string::npos && err.find('\n', at) != std::string::npos) {
      port_ = std::atoi(err.c_str() + at + std::string("listening on 127.0.0.1:").size());
      return;
    }
    // The zero timeout makes this a single check that also reaps the child. pid_ then goes back to
    // -1, so that Signal and the destructor leave the freed process id alone.
    if (waitFor(pid_, std::chrono::milliseconds(0)) >= 0) {
      pid_ = -1;
      return;  // it ended without listening
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ServerProcess::~ServerProcess() {
  // Also covers a child that never reported a port within the deadline: its pid_ is still set, so
  // it is killed and reaped here.
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    waitFor(pid_, std::chrono::seconds(10));
  }
  // What a sanitizer found in the service fails the test that ran it.
  const std::string err = Stderr();
  // The first marker found, in the order of this list, is reported with up to 2000 bytes of what
  // follows it. The file must be read before it is unlinked below.
  for (const char* report :
       {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
    const std::size_t at = err.find(report);
    if (at != std::string::npos) {
      ADD_FAILURE() << "the service reported: " << err.substr(at, 2000);
      break;
    }
  }
  ::unlink(errPath_.c_str());
  ::unlink(outPath_.c_str());
}

std::string ServerProcess::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ServerProcess::Signal(int signal) const {
  // With pid_ at -1, kill would signal every process it is allowed to, and once Wait has reaped
  // the child its id may belong to another process.
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, signal);
  }
}

int ServerProcess::Wait(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so its status is kept and later calls return it without
  // waiting. After a timeout status_ is still -1, and Wait may be called again.
  if (status_ < 0 && pid_ > 0) {
    status_ = waitFor(pid_, timeout);
  }
  return status_;
}

std::string ServerProcess::Stderr() const { return readFile(errPath_); }
std::string ServerProcess::Stdout() const { return readFile(outPath_); }

bool ServerProcess::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return Stderr().find(text) != std::string::npos; }, timeout);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Asked before the deadline is looked at, so the condition is tried at least once even with a
    // timeout of 0.
    if (condition()) {
      return true;
    }
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

CommandRun RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  const std::string outPath = temporaryPath("command-out");
  const std::string errPath = temporaryPath("command-err");
  const pid_t pid = spawn(argv, {}, outPath, errPath, -1);
  CommandRun run;
  run.status = waitFor(pid, timeout);
  // The second wait only reaps the killed child; its result is dropped so that status stays -1 for
  // a timeout. Output written before the kill is still returned.
  if (run.status < 0) {
    ::kill(pid, SIGKILL);
    waitFor(pid, std::chrono::seconds(10));
  }
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  ::unlink(outPath.c_str());
  ::unlink(errPath.c_str());
  return run;
}

CommandRun Curl(const std::vector<std::string>& arguments) {
  // curl's own limit of 10 s is below RunCommand's default of 30 s, so a slow transfer ends with
  // curl's exit status 28 rather than a kill.
  std::vector<std::string> argv = {"curl", "-s", "--max-time", "10"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunCommand(argv);
}

int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Client::Client(int port) : fd_(ConnectLoopback(port)) {}

Client::~Client() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool Client::Send(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error here instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return fd_ >= 0;
}

void Client::ShutdownSend() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_WR);
  }
}

std::size_t Client::Unacknowledged() const {
  int queued = 0;
  // SIOCOUTQ counts the bytes still in the socket's send queue. 0 also stands for no connection or
  // a failed query.
  return fd_ >= 0 && ::ioctl(fd_, SIOCOUTQ, &queued) == 0 ? static_cast<std::size_t>(queued) : 0;
}

const std::string& Client::Receive(std::chrono::milliseconds timeout,
                                   const std::function<bool(const std::string&)>& enough) {
  const auto deadline = Clock::now() + timeout;
  // received_ grows across calls, and `enough` is asked before the first read, so bytes from an
  // earlier call can satisfy it without waiting.
  while (fd_ >= 0 && !ended_ && !(enough && enough(received_))) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      break;
    }
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left)) <= 0) {
      break;
    }
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // 0 is an orderly close and a negative result an error such as a reset; both mark the
    // connection as ended, and later calls return at once.
    if (n <= 0) {
      ended_ = true;
      break;
    }
    received_.append(buffer, static_cast<std::size_t>(n));
  }
  return received_;
}

std::string RawExchange(int port, const std::string& request, std::chrono::milliseconds timeout, bool keepOpen) {
  Client client(port);
  client.Send(request);
  if (!keepOpen) {
    // The half-close shows the server the end of the request while its answer can still come back.
    client.ShutdownSend();
  }
  return client.Receive(timeout);
}

std::string HttpResponse::Field(const std::string& lowerName) const {
  const auto found = fields.find(lowerName);
  return found == fields.end() ? std::string() : found->second;
}

std::vector<HttpResponse> ParseResponses(const std::string& bytes, const std::vector<bool>& bodiless) {
  std::vector<HttpResponse> responses;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find("\r\n\r\n", at);
    // Parsing stops at an incomplete header block or at bytes that do not start a response, and
    // keeps the responses before it. The prefix is 9 characters long, so the status digits start
    // at offset 9.
    if (end == std::string::npos || bytes.compare(at, 9, "HTTP/1.1 ") != 0) {
      break;
    }
    HttpResponse response;
    response.status = std::atoi(bytes.c_str() + at + 9);
    std::size_t line = bytes.find("\r\n", at) + 2;
    // `end` is where the last field's line ends, so stepping past that line break gives end + 2
    // and leaves the loop. A response without fields starts there and skips it.
    while (line < end) {
      const std::size_t lineEnd = bytes.find("\r\n", line);
      const std::size_t colon = bytes.find(':', line);
      std::string name = bytes.substr(line, colon - line);
      for (char& c : name) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      }
      std::size_t valueStart = colon + 1;
      while (valueStart < lineEnd && bytes[valueStart] == ' ') {
        ++valueStart;
      }
      response.fields.emplace(name, bytes.substr(valueStart, lineEnd - valueStart));
      line = lineEnd + 2;
    }
    at = end + 4;
    // Matched by position: the next response's index is the number parsed so far, and those beyond
    // the list are read with their bodies.
    const bool skip = responses.size() < bodiless.size() && bodiless[responses.size()];
    const std::string length = response.Field("content-length");
    if (!skip && !length.empty()) {
      const auto size = static_cast<std::size_t>(std::stoull(length));
      // substr cuts a body that came in short, and `at` then passes the end of the bytes, which
      // ends the outer loop. Without a Content-Length the body stays empty and the next response
      // is expected right after the header block.
      response.body = bytes.substr(at, size);
      at += size;
    }
    responses.push_back(std::move(response));
  }
  return responses;
}

}  // namespace visagen::testing
