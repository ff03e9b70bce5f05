#include "server/http_server.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "programs/common/flags.hpp"
#include "server/access_log.hpp"
#include "server/cache.hpp"
#include "server/deadline.hpp"
#include "server/http_parse.hpp"
#include "server/memory_trim.hpp"
#include "server/render_flight.hpp"
#include "server/render_pool.hpp"

namespace visagen::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Writes a line to standard error with one call, so lines never interleave.
void say(const std::string& line) {
  const std::string text = "visagen-server: " + line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(2, text.data(), text.size());
}

long long unixMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The Date field, formatted once a second on each thread.
std::string_view dateNow() {
  thread_local long long second = -1;
  thread_local std::string text;
  const long long now = unixMilliseconds() / 1000;
  if (now != second) {
    second = now;
    text = HttpDate(now);
  }
  return text;
}

class Session;

// One event loop and the connections it serves. The connections' deadlines
// are checked by one timer a loop, a few times a second, rather than by a
// timer of each connection set and cancelled on every read and write.
struct Loop {
  std::unordered_set<Session*> sessions;  // declared first: outlives the context's handlers
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
  asio::steady_timer sweep{context};
};

constexpr auto kSweepInterval = std::chrono::milliseconds(100);

struct Service {
  const Options& options;
  Metrics& metrics;
  Router& router;
  PictureCache& cache;
  RenderPool& pool;
  RenderFlights& flights;
  AccessLogWriter* accessLog;  // null when there is no access log
  std::atomic<bool> closing{false};
  std::function<void()> lastConnectionClosed;  // called on the closing loop's thread
};

// NOLINTBEGIN(misc-no-recursion): the handlers schedule one another on the
// event loop; none calls another on the stack.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Service& service, Loop& loop)
      : socket_(std::move(socket)), service_(service), loop_(loop) {
    beast::error_code error;
    const tcp::endpoint peer = socket_.remote_endpoint(error);
    remote_ = error ? "" : peer.address().to_string();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  ~Session() {
    loop_.sessions.erase(this);
    service_.metrics.ConnectionClosed();
    if (service_.closing.load() && service_.metrics.OpenConnections() == 0 && service_.lastConnectionClosed) {
      service_.lastConnectionClosed();
    }
  }

  void Start() {
    loop_.sessions.insert(this);
    readNext();
  }

  // The service stops: an idle connection closes now, a busy one after its
  // response.
  void Close() {
    if (busy_) {
      return;
    }
    // A request that has arrived but not been read yet is answered too.
    beast::error_code error;
    if (socket_.available(error) > 0 && !error) {
      return;
    }
    socket_.close(error);
  }

  // Closes the connection if what it waits for is overdue; the pending
  // operation then ends with operation_aborted.
  void CheckDeadline(Clock::time_point now) {
    if (waiting_ != Waiting::nothing && now >= deadline_) {
      expired_ = waiting_;
      waiting_ = Waiting::nothing;
      beast::error_code ignored;
      socket_.close(ignored);
    }
  }

 private:
  void readNext() {
    busy_ = false;
    if (service_.closing.load()) {
      return;  // the connection closes when the last handler lets go of it
    }
    if (buffer_.size() > 0) {
      readHeader();
      return;
    }
    // Waiting for the next request counts against the idle timeout; once its
    // first byte is here, the header has the header timeout.
    await(Waiting::request, service_.options.idleTimeout);
    socket_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code error, std::size_t n) {
      self->waiting_ = Waiting::nothing;
      self->buffer_.commit(n);
      if (error) {
        return;
      }
      self->readHeader();
    });
  }

  void readHeader() {
    busy_ = true;
    parser_.emplace();
    ConfigureParser(*parser_);
    parseHeader();
  }

  // The parser takes a header only once all of it is buffered (or refuses it
  // once it is too long); until then, read more.
  void parseHeader() {
    beast::error_code error;
    const std::size_t used = parser_->put(buffer_.data(), error);
    buffer_.consume(used);
    if (error != http::error::need_more) {
      waiting_ = Waiting::nothing;
      onHeader(error);
      return;
    }
    if (waiting_ != Waiting::header) {
      await(Waiting::header, service_.options.headerTimeout);
    }
    const std::size_t room = std::min<std::size_t>(4096, buffer_.max_size() - buffer_.size());
    socket_.async_read_some(buffer_.prepare(room), [self = shared_from_this()](beast::error_code e, std::size_t n) {
      self->buffer_.commit(n);
      if (e) {
        self->waiting_ = Waiting::nothing;
        self->onHeader(e);
        return;
      }
      self->parseHeader();
    });
  }

  void onHeader(beast::error_code error) {
    started_ = Clock::now();
    if (expired_ == Waiting::header) {
      service_.metrics.CountRefusal(RefusalReason::headerTimeout);
      return;
    }
    if (error == http::error::end_of_stream || error == asio::error::eof || error == asio::error::operation_aborted ||
        error == asio::error::connection_reset || error == asio::error::bad_descriptor) {
      return;
    }
    if (error) {
      RefusalReason reason{};
      const std::string_view received(static_cast<const char*>(buffer_.data().data()), buffer_.size());
      Response response = ParseFailure(error, *parser_, reason, received);
      service_.metrics.CountRefusal(reason);
      head_ = RequestHead{};
      respond(std::move(response), Route::other, nullptr, {});
      return;
    }
    head_ = ReadHead(*parser_);
    decision_ = service_.router.Decide(head_);
    if (decision_.response.status == 413) {
      service_.metrics.CountRefusal(RefusalReason::body);
    } else if (decision_.response.status == 414) {
      service_.metrics.CountRefusal(RefusalReason::targetTooLong);
    }
    if (!decision_.draw) {
      // A picture that was refused is logged without its fields.
      const Picture* picture = decision_.response.status == 304 ? &decision_.picture : nullptr;
      respond(std::move(decision_.response), decision_.route, picture, {});
      return;
    }
    if (decision_.picture.format == Format::svg) {
      double seconds = 0;
      Response response = DrawPicture(decision_.picture, decision_.etag, seconds);
      service_.metrics.CountRender(FormatLabel::svg, seconds);
      respond(std::move(response), Route::picture, &decision_.picture, {});
      return;
    }
    drawPNG();
  }

  void drawPNG() {
    if (PictureCache::Bytes bytes = service_.cache.Find(decision_.picture.key)) {
      service_.metrics.CountCacheLookup(true);
      respond(PictureResponse(decision_.picture, decision_.etag, Body::Bytes(std::move(bytes))), Route::picture,
              &decision_.picture, "hit");
      return;
    }
    service_.metrics.CountCacheLookup(false);
    // A drawing of this picture under way answers this request too.
    const bool first = service_.flights.Join(decision_.picture.key, [self = shared_from_this()](const Response& drawn) {
      Session& session = *self;
      asio::post(session.socket_.get_executor(), [self, response = drawn]() mutable {
        self->respond(std::move(response), Route::picture, &self->decision_.picture, "miss");
      });
    });
    if (!first) {
      return;
    }
    // The job owns the only other reference while it runs and hands it back
    // to this connection's loop with the result, so that the session always
    // ends on its own thread.
    auto job = [self = shared_from_this()]() mutable {
      double seconds = 0;
      PictureCache::Bytes bytes;
      Response response = DrawPicture(self->decision_.picture, self->decision_.etag, seconds, &bytes);
      self->service_.metrics.CountRender(LabelOf(self->decision_.picture.format), seconds);
      self->service_.cache.Insert(self->decision_.picture.key, std::move(bytes));
      self->service_.flights.Land(self->decision_.picture.key, response);
      Session& session = *self;
      asio::post(session.socket_.get_executor(), [self = std::move(self), response = std::move(response)]() mutable {
        self->respond(std::move(response), Route::picture, &self->decision_.picture, "miss");
      });
    };
    if (!service_.pool.TrySubmit(std::move(job))) {
      service_.metrics.CountRefusal(RefusalReason::queueFull);
      Response busy = ErrorResponse(503, "busy: every render thread is taken, try again");
      busy.retryAfterSeconds = 1;
      service_.flights.Land(decision_.picture.key, busy);
      respond(std::move(busy), Route::picture, &decision_.picture, {});
    }
  }

  void respond(Response response, Route route, const Picture* picture, std::string_view cache) {
    const Persistence persistence = parser_ && parser_->is_header_done() && !response.closeConnection
                                        ? PersistenceOf(*parser_, response, service_.closing.load())
                                        : Persistence::close;
    close_ = persistence == Persistence::close;
    response_ = std::move(response);
    const bool body = parser_ && parser_->is_header_done() ? SendsBody(head_, response_) : true;
    head_text_ = WriteHead(response_, persistence, dateNow());
    const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    const FormatLabel format = picture == nullptr ? FormatLabel::none : LabelOf(picture->format);
    service_.metrics.CountRequest(response_.status, format, seconds);
    if (service_.accessLog != nullptr) {
      LogEntry entry;
      entry.remote = remote_;
      entry.method = head_.method;
      entry.route = route;
      entry.picture = picture;
      entry.status = response_.status;
      entry.bodyBytes = body ? response_.body.bytes.size() : 0;
      entry.seconds = seconds;
      entry.cache = cache;
      service_.accessLog->Write(
          FormatLogLine(entry, {service_.options.logValues, service_.options.logKey}, unixMilliseconds()));
    }
    const std::array<asio::const_buffer, 2> buffers = {
        asio::buffer(head_text_),
        body ? asio::buffer(response_.body.bytes.data(), response_.body.bytes.size()) : asio::const_buffer()};
    await(Waiting::write, service_.options.writeTimeout);
    asio::async_write(socket_, buffers,
                      [self = shared_from_this()](beast::error_code error, std::size_t) { self->onWritten(error); });
  }

  void onWritten(beast::error_code error) {
    waiting_ = Waiting::nothing;
    if (expired_ == Waiting::write) {
      service_.metrics.CountRefusal(RefusalReason::writeTimeout);
    }
    if (error) {
      return;
    }
    if (close_) {
      lingerAndClose();
      return;
    }
    readNext();
  }

  // Closing at once with unread request bytes would reset the connection
  // and could destroy the response before the client read it: stop sending,
  // read and drop what comes for a moment, then close.
  void lingerAndClose() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    await(Waiting::linger, std::chrono::seconds(1));
    drain();
  }

  void drain() {
    if (drained_ > std::size_t{256} * 1024) {
      return;
    }
    socket_.async_read_some(asio::buffer(discard_),
                            [self = shared_from_this()](beast::error_code error, std::size_t n) {
                              self->drained_ += n;
                              if (!error) {
                                self->drain();
                              }
                            });
  }

  enum class Waiting { nothing, request, header, write, linger };

  void await(Waiting what, Clock::duration timeout) {
    waiting_ = what;
    deadline_ = SaturatingAdd<Clock>(Clock::now(), timeout);
  }

  tcp::socket socket_;
  Service& service_;
  Loop& loop_;
  std::string remote_;
  beast::flat_buffer buffer_{2 * kMaxHeaderBytes};
  std::optional<RequestParser> parser_;
  RequestHead head_;
  Decision decision_;
  Response response_;
  std::string head_text_;
  bool busy_ = false;
  bool close_ = false;
  Clock::time_point started_;
  std::size_t drained_ = 0;
  Waiting waiting_ = Waiting::nothing;
  Waiting expired_ = Waiting::nothing;
  Clock::time_point deadline_;
  std::array<char, 4096> discard_{};
};
// NOLINTEND(misc-no-recursion)

// "127.0.0.1:8080", "[::1]:8080", ":8080" (every address).
std::optional<tcp::endpoint> parseListen(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    return std::nullopt;
  }
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const int number = std::stoi(port);
  if (number > 65535) {
    return std::nullopt;
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) {
    host = "0.0.0.0";
  }
  beast::error_code error;
  const asio::ip::address address = asio::ip::make_address(host, error);
  if (error) {
    return std::nullopt;
  }
  return tcp::endpoint(address, static_cast<unsigned short>(number));
}

std::string describe(const tcp::endpoint& endpoint) {
  const std::string address = endpoint.address().to_string();
  return (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(endpoint.port());
}

// Enough descriptors for the connections the options allow.
void raiseDescriptorLimit(std::size_t connections) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return;
  }
  const rlim_t wanted = connections + 64;
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, wanted);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur < wanted) {
    say("warning: " + std::to_string(limit.rlim_cur) + " file descriptors allow fewer than " +
        std::to_string(connections) + " connections");
  }
}

class Server {
 public:
  explicit Server(const Options& options)
      : options_(options),
        metrics_(1 + options.threads + options.renderThreads),
        cache_(options.cacheBytes),
        router_(options.limits, metrics_, [this] { return gauges(); }),
        pool_(options.renderThreads, options.renderQueue,
              [this](unsigned index) { metrics_.BindThread(1 + options_.threads + index); }),
        service_{options, metrics_, router_, cache_, pool_, flights_, nullptr, {}, {}} {
    if (options.accessLog) {
      accessLog_.emplace(STDOUT_FILENO);
      service_.accessLog = &*accessLog_;
    }
    for (unsigned i = 0; i < options.threads; ++i) {
      loops_.push_back(std::make_unique<Loop>());
    }
    acceptor_.emplace(loops_[0]->context);
    signals_.emplace(loops_[0]->context, SIGINT, SIGTERM);
    acceptTimer_.emplace(loops_[0]->context);
    shutdownTimer_.emplace(loops_[0]->context);
    service_.lastConnectionClosed = [this] { asio::post(loops_[0]->context, [this] { stopLoops(); }); };
  }

  int Run() {
    const std::optional<tcp::endpoint> endpoint = parseListen(options_.listen);
    if (!endpoint) {
      say("cannot listen on " + options_.listen + ": not an address and port");
      return 1;
    }
    beast::error_code error;
    acceptor_->open(endpoint->protocol(), error);
    if (!error) {
      acceptor_->set_option(asio::socket_base::reuse_address(true), error);
    }
    if (!error) {
      acceptor_->bind(*endpoint, error);
    }
    if (!error) {
      acceptor_->listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
      say("cannot listen on " + options_.listen + ": " + error.message());
      return 1;
    }
    raiseDescriptorLimit(options_.maxConnections);
    say("listening on " + describe(acceptor_->local_endpoint()));
    signals_->async_wait([this](beast::error_code e, int signal) { onSignal(e, signal); });
    accept();
    for (auto& loop : loops_) {
      sweep(*loop);
    }

    std::vector<std::thread> threads;
    for (unsigned i = 0; i < options_.threads; ++i) {
      threads.emplace_back([this, i] {
        metrics_.BindThread(1 + i);
        loops_[i]->context.run();
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    // Sessions still held by handlers that never ran end with the loops,
    // which must not be posted to then.
    service_.lastConnectionClosed = nullptr;
    pool_.Stop();
    if (accessLog_) {
      accessLog_->Stop();
    }
    return exitStatus_;
  }

 private:
  Gauges gauges() const {
    Gauges gauges;
    gauges.queueDepth = pool_.Depth();
    gauges.cacheBytes = cache_.BytesHeld();
    gauges.cacheEntries = cache_.Entries();
    gauges.accessLogDropped = accessLog_ ? accessLog_->Dropped() : 0;
    return gauges;
  }

  void accept() {
    Loop& loop = *loops_[next_++ % loops_.size()];
    acceptor_->async_accept(loop.context, [this, &loop](beast::error_code error, tcp::socket socket) {
      if (error == asio::error::operation_aborted || !acceptor_->is_open()) {
        return;
      }
      if (error) {
        // Out of descriptors, say: wait a moment rather than spin.
        acceptTimer_->expires_after(std::chrono::milliseconds(50));
        acceptTimer_->async_wait([this](beast::error_code e) {
          if (!e && acceptor_->is_open()) {
            accept();
          }
        });
        return;
      }
      if (static_cast<std::size_t>(metrics_.OpenConnections()) >= options_.maxConnections) {
        refuse(std::move(socket));
      } else {
        metrics_.ConnectionOpened();
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        asio::dispatch(loop.context, [this, &loop, socket = std::move(socket)]() mutable {
          std::make_shared<Session>(std::move(socket), service_, loop)->Start();
        });
      }
      accept();
    });
  }

  // Closes the connections that waited too long, then comes back.
  static void sweep(Loop& loop) {
    loop.sweep.expires_after(kSweepInterval);
    loop.sweep.async_wait([&loop](beast::error_code error) {
      if (error) {
        return;
      }
      const Clock::time_point now = Clock::now();
      // Copied first: a closed session may leave the set.
      const std::vector<Session*> sessions(loop.sessions.begin(), loop.sessions.end());
      for (Session* session : sessions) {
        session->CheckDeadline(now);
      }
      sweep(loop);
    });
  }

  void refuse(tcp::socket socket) {
    metrics_.CountRefusal(RefusalReason::connectionLimit);
    static constexpr std::string_view kRefusal =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 21\r\n"
        "Retry-After: 1\r\nConnection: close\r\n\r\ntoo many connections\n";
    beast::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(kRefusal), ignored);
    socket.close(ignored);
  }

  void onSignal(beast::error_code error, int signal) {
    if (error) {
      return;
    }
    if (draining_) {
      say("second signal: exiting at once");
      std::_Exit(128 + signal);
    }
    draining_ = true;
    router_.StartDraining();
    signals_->async_wait([this](beast::error_code e, int s) { onSignal(e, s); });
    say("draining: /readyz answers 503; listening stops in " + common::FormatDuration(options_.drainDelay));
    shutdownTimer_->expires_after(options_.drainDelay);
    shutdownTimer_->async_wait([this](beast::error_code e) {
      if (!e) {
        stopAccepting();
      }
    });
  }

  void stopAccepting() {
    beast::error_code ignored;
    acceptor_->close(ignored);
    service_.closing.store(true);
    for (auto& loop : loops_) {
      asio::post(loop->context, [&loop = *loop] {
        // Copied first: closing may end a session, which leaves the set.
        const std::vector<Session*> sessions(loop.sessions.begin(), loop.sessions.end());
        for (Session* session : sessions) {
          if (loop.sessions.contains(session)) {
            session->Close();
          }
        }
      });
    }
    if (metrics_.OpenConnections() == 0) {
      stopLoops();
      return;
    }
    shutdownTimer_->expires_after(options_.shutdownTimeout);
    shutdownTimer_->async_wait([this](beast::error_code e) {
      if (!e) {
        say("shutdown timeout: cutting " + std::to_string(metrics_.OpenConnections()) + " connections");
        exitStatus_ = 1;
        stopLoops();
      }
    });
  }

  void stopLoops() {
    if (stopped_) {
      return;
    }
    stopped_ = true;
    acceptTimer_->cancel();
    shutdownTimer_->cancel();
    signals_->cancel();
    say(exitStatus_ == 0 ? "stopped" : "stopped with connections cut");
    for (auto& loop : loops_) {
      loop->work.reset();
      loop->context.stop();
    }
  }

  const Options& options_;
  std::optional<AccessLogWriter> accessLog_;  // before the service, which points to it
  Metrics metrics_;
  PictureCache cache_;
  RenderFlights flights_;
  Router router_;
  RenderPool pool_;
  Service service_;
  MemoryTrimmer trimmer_{[this] { return metrics_.OpenConnections(); }};
  std::vector<std::unique_ptr<Loop>> loops_;
  std::optional<tcp::acceptor> acceptor_;
  std::optional<asio::signal_set> signals_;
  std::optional<asio::steady_timer> acceptTimer_;
  std::optional<asio::steady_timer> shutdownTimer_;
  std::size_t next_ = 0;
  bool draining_ = false;
  bool stopped_ = false;
  int exitStatus_ = 0;
};

}  // namespace

int Serve(const Options& options) {
  Server server(options);
  return server.Run();
}

}  // namespace visagen::server
