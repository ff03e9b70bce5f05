// The service as a user runs it: a child process on a free loopback port,
// and the clients to talk to it (curl, raw sockets). Everything here is
// bounded in time, and a child is always killed when its owner goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace visagen::testing {

class ServerProcess {
 public:
  // Starts visagen-server with -listen 127.0.0.1:0 and `arguments`, and
  // waits (at most 20 s) until it says where it listens. `environment` is
  // added to the child's. With `standardOutput` (a descriptor), its output
  // goes there rather than to a file that Stdout reads. `descriptorLimit`,
  // when above 0, is its limit of open files (soft and hard).
  explicit ServerProcess(const std::vector<std::string>& arguments = {},
                         const std::map<std::string, std::string>& environment = {}, int standardOutput = -1,
                         std::size_t descriptorLimit = 0);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  [[nodiscard]] bool Started() const { return port_ != 0; }
  [[nodiscard]] int Port() const { return port_; }
  [[nodiscard]] pid_t Pid() const { return pid_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  [[nodiscard]] std::string Url(const std::string& path) const;

  void Signal(int signal) const;
  // The exit status (or 128 + signal) once it has ended, waiting at most
  // `timeout`; -1 if it is still running then.
  int Wait(std::chrono::milliseconds timeout);
  // What it wrote to standard error and standard output so far.
  [[nodiscard]] std::string Stderr() const;
  [[nodiscard]] std::string Stdout() const;
  // Whether standard error holds `text` within `timeout`.
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = -1;
  std::string errPath_;
  std::string outPath_;
};

struct CommandRun {
  int status = -1;  // exit status, 128 + signal, or -1 when it ran out of time
  std::string out;
  std::string err;
};

// Runs a program (found on PATH) with its output captured, killed after `timeout`.
CommandRun RunCommand(const std::vector<std::string>& argv,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

// curl with -s and the arguments; the body on `out`.
CommandRun Curl(const std::vector<std::string>& arguments);

// A new connection to 127.0.0.1:port (close-on-exec), or -1.
int ConnectLoopback(int port);

// Sends `request` over a new loopback connection, half-closes it unless
// `keepOpen`, and returns all that came back before the server closed or
// `timeout` passed.
std::string RawExchange(int port, const std::string& request,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5), bool keepOpen = false);

// Whether `condition` holds within `timeout`, asked every few milliseconds.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// One loopback connection held open, for clients that send in steps.
class Client {
 public:
  // Connects (the connection may still wait in the listener's backlog).
  explicit Client(int port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  [[nodiscard]] bool Connected() const { return fd_ >= 0; }
  bool Send(std::string_view bytes);
  void ShutdownSend();
  // Bytes sent that the server's side has not acknowledged yet.
  [[nodiscard]] std::size_t Unacknowledged() const;
  // Reads until `enough` holds for all that came so far, the server closes,
  // or `timeout` passes; returns all that came so far.
  const std::string& Receive(std::chrono::milliseconds timeout,
                             const std::function<bool(const std::string&)>& enough = {});
  // Whether the server closed (or reset) the connection.
  [[nodiscard]] bool Ended() const { return ended_; }
  [[nodiscard]] const std::string& Received() const { return received_; }

 private:
  int fd_ = -1;
  bool ended_ = false;
  std::string received_;
};

// A parsed HTTP response: status, lower-case field names, body.
struct HttpResponse {
  int status = 0;
  std::multimap<std::string, std::string> fields;
  std::string body;
  [[nodiscard]] std::string Field(const std::string& lowerName) const;
};

// Splits a byte string of responses; a HEAD or 304 has no body whatever its
// Content-Length says, so `bodiless` lists, per response, whether to skip it.
std::vector<HttpResponse> ParseResponses(const std::string& bytes, const std::vector<bool>& bodiless = {});

std::string ServerPath();

}  // namespace visagen::testing
