// One HTTP/1.1 connection as a state machine without I/O: it is fed the
// bytes that arrive, the time, and the PNGs drawn elsewhere, and asked what
// to send, when to wake and whether to close. The service drives it over
// sockets; the tests and the fuzz target drive the same class in memory
// with a clock of their own.
//
// The deadlines: the first request's header must arrive within the header
// timeout of the accept; a kept-alive connection waits the idle timeout for
// the next request's first byte, and from then (or from the end of the
// previous response, for bytes that came early) the header has the header
// timeout, however the bytes trickle in. A response must be taken within
// the write timeout, and a PNG drawn within it too. Before closing after a
// response, the connection shuts its sending side and reads and drops what
// still comes for a moment (the linger), so that unread request bytes do
// not reset the connection and destroy the response before the client
// read it.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "server/access_log.hpp"
#include "server/cache.hpp"
#include "server/http_parse.hpp"
#include "server/metrics.hpp"
#include "server/router.hpp"

namespace visagen::server {

struct ConnectionSettings {
  std::chrono::nanoseconds headerTimeout = std::chrono::seconds(10);
  std::chrono::nanoseconds idleTimeout = std::chrono::seconds(75);
  std::chrono::nanoseconds writeTimeout = std::chrono::seconds(30);
  std::chrono::nanoseconds lingerTime = std::chrono::seconds(1);
  std::size_t lingerBytes = std::size_t{256} * 1024;
  // A connection over the connection limit: the time its request may take
  // to arrive before it gets the 503.
  std::chrono::nanoseconds overLimitTimeout = std::chrono::seconds(1);
};

// What the connections of one service share; it outlives them.
struct ConnectionContext {
  const Router& router;
  Metrics& metrics;
  PictureCache& cache;
  ConnectionSettings settings;
  // Called with each response's log entry; empty when there is no access log.
  std::function<void(const LogEntry&)> log;
  // The Date field's value now.
  std::string_view (*date)() = nullptr;
};

// A connection over the connection limit answers /healthz and /readyz, so
// that probes pass under a flood, and everything else with the 503 of the
// limit; either way it then closes.
enum class Admission { normal, overLimit };

// A PNG to draw away from the connection's thread. The picture and its tag
// stay valid until the connection is given the result or is destroyed.
struct RenderJob {
  std::uint64_t ticket = 0;
  const Picture* picture = nullptr;
  const std::string* etag = nullptr;
};

// The 503 of a full render queue.
Response BusyResponse();
// The 503 of the connection limit; it closes the connection.
Response LimitResponse();

class Connection {
 public:
  using Time = std::chrono::steady_clock::time_point;

  Connection(const ConnectionContext& context, Admission admission, std::string remote, Time accepted);

  // Reading. The connection reads while it waits for a request (and while
  // it lingers); `Room` bytes may be put at `ReadBuffer` at any time but
  // after closing, and passed to `Received`.
  [[nodiscard]] bool WantsRead() const;
  [[nodiscard]] std::size_t Room() const;
  [[nodiscard]] boost::asio::mutable_buffer ReadBuffer();
  void Received(std::size_t bytes, Time now);
  // The client sent all it will: requests already here are still answered.
  void ReceivedEnd();
  // A read or a write failed: the connection closes at once.
  void Failed();

  // Drawing. A PNG that is not cached is asked for once.
  [[nodiscard]] std::optional<RenderJob> TakeRender();
  // `png` are its bytes for the cache (null when it could not be drawn);
  // `seconds` the drawing time. A result for another ticket is ignored.
  void Rendered(std::uint64_t ticket, Response response, PictureCache::Bytes png, double seconds);
  // No thread could take the job: 503.
  void RenderRefused(std::uint64_t ticket);
  // Another connection's drawing of the same picture answers this one.
  void Joined(std::uint64_t ticket, Response response);

  // Writing: a response is ready to go; `StartWrite` hands out its bytes
  // (valid until `Written`) and starts the write deadline.
  struct Output {
    std::string_view head;
    std::string_view body;
  };
  [[nodiscard]] bool HasOutput() const { return state_ == State::answering && ready_; }
  // Whether to give it what has arrived, without waiting, before
  // `StartWrite`: while draining, that decides if the response is the last.
  [[nodiscard]] bool ReadsBeforeWrite() const { return draining_ && Room() > 0; }
  Output StartWrite(Time now);
  void Written(Time now);

  // Time: `Tick` acts on a deadline that has passed. Time::max() when none.
  [[nodiscard]] Time Deadline() const { return deadline_; }
  void Tick(Time now);

  // The service drains: from now on a response is the connection's last,
  // unless the next request's bytes are here already.
  void Drain() { draining_ = true; }
  // The service stops: as `Drain`, and a connection that waits for its
  // next request with nothing of it here closes now. Give it what has
  // arrived, without waiting, first.
  void Stop(Time now);

  // A connection over the limit makes room for a newer one: while it waits
  // for its request it gets the 503 and closes without lingering (nothing
  // of a request came, so nothing is left unread); while lingering it
  // closes. Only then is it `Evictable`.
  [[nodiscard]] bool Evictable() const { return state_ == State::reading || state_ == State::lingering; }
  void Evict(Time now);

  // Lingering: the sending side is to be shut, the rest read and dropped.
  [[nodiscard]] bool ShutdownSend() const { return state_ == State::lingering; }
  [[nodiscard]] bool Closed() const { return state_ == State::closed; }

 private:
  enum class State { reading, answering, writing, lingering, closed };

  void beginRequest(Time now);
  void parse(Time now);
  void onHeader(boost::beast::error_code error, std::string_view received, Time now);
  void ready(Response response, Route route, const Picture* picture, std::string_view cache);
  void refuseOverLimit(Time now, OverLimitOutcome outcome);
  void settleOverLimit(OverLimitOutcome outcome);
  void startLinger(Time now);
  void close();

  const ConnectionContext& context_;
  Admission admission_;
  std::string remote_;
  State state_ = State::reading;
  Time deadline_;
  Time started_;  // the request's header was complete

  boost::beast::flat_buffer buffer_{2 * kMaxHeaderBytes};
  std::optional<RequestParser> parser_;
  std::size_t taken_ = 0;    // bytes of this request the parser has taken
  std::size_t scanned_ = 0;  // bytes of this request looked at for a bare line end
  bool bareLineEnd_ = false;
  bool firstRequest_ = true;
  bool headerBegun_ = false;  // bytes of this request are here: the header timeout runs
  bool headerParsed_ = false;
  bool inputEnded_ = false;
  bool draining_ = false;
  bool stopping_ = false;
  bool evicted_ = false;
  bool settled_ = false;  // over the limit: what became of it is counted

  RequestHead head_;
  Decision decision_;
  bool rendering_ = false;  // a PNG is asked for
  bool renderTaken_ = false;
  std::uint64_t ticket_ = 0;

  bool ready_ = false;
  Response response_;
  Route route_ = Route::other;
  const Picture* picture_ = nullptr;
  std::string_view cacheLabel_;
  std::string headText_;
  bool sendBody_ = true;
  bool last_ = false;

  std::size_t lingered_ = 0;
};

}  // namespace visagen::server
