// The service's connection in memory, as the tests and the fuzz target drive
// it: bytes from a string, a clock that moves only when told, PNGs drawn on
// the caller's thread, writes that complete at once unless held.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/connection.hpp"

namespace visagen::testing {

// What connections share: a router, metrics, a cache, and the log entries.
struct MemoryService {
  struct Logged {
    int status = 0;
    server::Route route = server::Route::other;
    std::string cache;
  };

  explicit MemoryService(server::PictureLimits limits = {4096, 1024}, std::size_t cacheBytes = std::size_t{1} << 20,
                         server::ConnectionSettings settings = {});
  MemoryService(const MemoryService&) = delete;
  MemoryService& operator=(const MemoryService&) = delete;

  server::Metrics metrics{1};
  server::Router router;
  server::PictureCache cache;
  std::vector<Logged> log;
  server::ConnectionContext context;
};

// The IMF-fixdate that every response of a memory connection carries.
inline constexpr std::string_view kMemoryDate = "Thu, 01 Jan 1970 00:00:00 GMT";

class MemoryConnection {
 public:
  using Time = server::Connection::Time;

  explicit MemoryConnection(const server::ConnectionContext& context,
                            server::Admission admission = server::Admission::normal);

  // The client sends bytes; the connection reads them as it wants them, the
  // rest wait (as in the system's receive buffer).
  void Send(std::string_view bytes);
  // The client shuts its sending side.
  void SendEnd();
  // Time passes by `step`, and the connection acts on its deadlines.
  void Advance(std::chrono::nanoseconds step);
  // Everything the connection sent since the last call.
  std::string TakeOutput();

  // Holding writes: a response stays in flight until `CompleteWrite`.
  bool writeAtOnce = true;
  void CompleteWrite();
  [[nodiscard]] bool Writing() const { return writing_; }
  // Holding renders: a PNG job waits until `Render` (or `RefuseRender`).
  bool renderAtOnce = true;
  void Render();
  void RefuseRender();
  [[nodiscard]] bool RenderWaiting() const { return job_.has_value(); }
  // PNGs drawn so far.
  [[nodiscard]] int Renders() const { return renders_; }

  // The service drains or stops, as the signal handlers tell every connection.
  void Drain();
  void Stop();

  [[nodiscard]] Time Now() const { return now_; }
  [[nodiscard]] bool SendShut() const { return sendShut_; }
  [[nodiscard]] bool Closed() const { return connection_.Closed(); }
  // Bytes sent that the connection has not read.
  [[nodiscard]] std::size_t Unread() const { return pending_.size(); }
  server::Connection& connection() { return connection_; }

 private:
  void pump();
  void render();
  void completeWrite();
  void topUp();

  Time now_;
  server::Connection connection_;
  std::string pending_;
  bool ended_ = false;
  bool endRead_ = false;
  bool writing_ = false;
  bool sendShut_ = false;
  std::optional<server::RenderJob> job_;
  int renders_ = 0;
  std::string output_;
};

// The bytes the service sends in answer to `input` on one connection, up to
// the response after which it closes, or up to a request left incomplete at
// the end of the input (which a connection waits for).
std::string AnswerRequests(const server::Router& router, std::string_view input);

}  // namespace visagen::testing
