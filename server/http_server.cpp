#include "server/http_server.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "programs/common/flags.hpp"
#include "server/access_log.hpp"
#include "server/cache.hpp"
#include "server/connection.hpp"
#include "server/memory_trim.hpp"
#include "server/render_flight.hpp"
#include "server/render_pool.hpp"

namespace visagen::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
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
  bool draining = false;  // on the loop's thread only
  bool stopping = false;
};

constexpr auto kSweepInterval = std::chrono::milliseconds(100);
// How long handshakes under way may take to end before the listener closes:
// many round trips of any network a pod sits in.
constexpr auto kHandshakeGrace = std::chrono::milliseconds(100);

struct Service {
  Metrics& metrics;
  RenderPool& pool;
  RenderFlights& flights;
  ConnectionContext context;
  std::atomic<long> overLimit{0};  // connections over the limit, being answered
  // The same, oldest first; on the first loop's thread, where they all are.
  std::deque<Session*> overLimitSessions;
  std::atomic<bool> closing{false};
  std::function<void()> lastConnectionClosed;  // called on the closing loop's thread
};

// NOLINTBEGIN(misc-no-recursion): the handlers schedule one another on the
// event loop; none calls another on the stack.
// A connection over its socket: the socket's reads, writes and shutdown as
// the connection asks for them, its PNGs on the render pool.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Service& service, Loop& loop, Admission admission, Clock::time_point accepted)
      : socket_(std::move(socket)),
        service_(service),
        loop_(loop),
        admission_(admission),
        connection_(service.context, admission, remoteOf(socket_), accepted) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  ~Session() {
    loop_.sessions.erase(this);
    if (admission_ == Admission::normal) {
      service_.metrics.ConnectionClosed();
    } else {
      std::deque<Session*>& others = service_.overLimitSessions;
      const auto found = std::find(others.begin(), others.end(), this);
      if (found != others.end()) {
        others.erase(found);
      }
      service_.overLimit.fetch_sub(1);
    }
    if (service_.closing.load() && service_.metrics.OpenConnections() == 0 && service_.overLimit.load() == 0 &&
        service_.lastConnectionClosed) {
      service_.lastConnectionClosed();
    }
  }

  void Start() {
    loop_.sessions.insert(this);
    if (admission_ == Admission::overLimit) {
      service_.overLimitSessions.push_back(this);
    }
    const Clock::time_point now = Clock::now();
    if (loop_.draining) {
      connection_.Drain();
    }
    if (loop_.stopping) {
      topUp(now);
      connection_.Stop(now);
    }
    pump(now);
  }

  void Drain() { connection_.Drain(); }

  // A connection between requests closes now; what has arrived of a
  // request, without waiting, counts as begun.
  void Stop(Clock::time_point now) {
    topUp(now);
    connection_.Stop(now);
    pump(now);
  }

  [[nodiscard]] bool Evictable() const { return connection_.Evictable(); }

  // Makes room for a newer connection over the limit: the 503 if it has
  // had nothing yet, written without waiting, and the socket closed.
  void Evict(Clock::time_point now) {
    connection_.Evict(now);
    if (!writing_ && connection_.HasOutput()) {
      beast::error_code ignored;
      socket_.non_blocking(true, ignored);
      socket_.write_some(buffersOf(connection_.StartWrite(now)), ignored);
      connection_.Written(now);
    }
    pump(now);
  }

  void Tick(Clock::time_point now) {
    if (now >= connection_.Deadline()) {
      connection_.Tick(now);
      pump(now);
    }
  }

 private:
  // The response's head and body, for one gathered write.
  static std::array<asio::const_buffer, 2> buffersOf(const Connection::Output& output) {
    return {asio::buffer(output.head), asio::buffer(output.body)};
  }

  static std::string remoteOf(const tcp::socket& socket) {
    beast::error_code error;
    const tcp::endpoint peer = socket.remote_endpoint(error);
    return error ? "" : peer.address().to_string();
  }

  // Starts what the connection asks for and is not under way yet.
  void pump(Clock::time_point now) {
    if (connection_.Closed()) {
      beast::error_code ignored;
      socket_.close(ignored);  // pending operations end with operation_aborted
      return;
    }
    if (std::optional<RenderJob> job = connection_.TakeRender()) {
      render(*job);
    }
    if (!writing_ && connection_.HasOutput()) {
      write(now);
    }
    if (connection_.ShutdownSend() && !shut_) {
      shut_ = true;
      beast::error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
    }
    if (!reading_ && connection_.WantsRead()) {
      read();
    }
  }

  void read() {
    reading_ = true;
    socket_.async_read_some(connection_.ReadBuffer(),
                            [self = shared_from_this()](beast::error_code error, std::size_t n) {
                              self->reading_ = false;
                              const Clock::time_point now = Clock::now();
                              if (error == asio::error::eof) {
                                self->connection_.ReceivedEnd();
                              } else if (error) {
                                self->connection_.Failed();
                              } else {
                                self->connection_.Received(n, now);
                              }
                              self->pump(now);
                            });
  }

  void write(Clock::time_point now) {
    if (connection_.ReadsBeforeWrite()) {
      topUp(now);
    }
    const std::array<asio::const_buffer, 2> buffers = buffersOf(connection_.StartWrite(now));
    writing_ = true;
    asio::async_write(socket_, buffers, [self = shared_from_this()](beast::error_code error, std::size_t) {
      self->writing_ = false;
      const Clock::time_point now = Clock::now();
      if (error) {
        self->connection_.Failed();
      } else {
        self->connection_.Written(now);
      }
      self->pump(now);
    });
  }

  // Reads what has arrived already, without waiting.
  void topUp(Clock::time_point now) {
    beast::error_code error;
    if (reading_ || connection_.Room() == 0 || socket_.available(error) == 0 || error) {
      return;
    }
    const std::size_t n = socket_.read_some(connection_.ReadBuffer(), error);
    if (!error) {
      connection_.Received(n, now);
    }
  }

  // The job owns a reference to the session while it runs and hands the
  // result back to the session's loop, so that the session always ends on
  // its own thread. The picture it reads stays as it is until then. A
  // drawing of the same picture under way answers this request too; its
  // flight ends once the picture is in the cache.
  void render(const RenderJob& job) {
    const bool first = service_.flights.Join(
        job.picture->key, [self = shared_from_this(), ticket = job.ticket](const Response& drawn) {
          Session& session = *self;
          asio::post(session.socket_.get_executor(), [self, ticket, response = drawn]() mutable {
            self->connection_.Joined(ticket, std::move(response));
            self->pump(Clock::now());
          });
        });
    if (!first) {
      return;
    }
    auto draw = [self = shared_from_this(), job]() mutable {
      double seconds = 0;
      PictureCache::Bytes bytes;
      Response response = DrawPicture(*job.picture, *job.etag, seconds, &bytes);
      Session& session = *self;
      asio::post(session.socket_.get_executor(), [self = std::move(self), job, response = std::move(response),
                                                  bytes = std::move(bytes), seconds]() mutable {
        const Response landed = response;
        self->connection_.Rendered(job.ticket, std::move(response), std::move(bytes), seconds);
        self->service_.flights.Land(job.picture->key, landed);
        self->pump(Clock::now());
      });
    };
    if (!service_.pool.TrySubmit(std::move(draw))) {
      connection_.RenderRefused(job.ticket);
      service_.flights.Land(job.picture->key, BusyResponse());
    }
  }

  tcp::socket socket_;
  Service& service_;
  Loop& loop_;
  Admission admission_;
  Connection connection_;
  bool reading_ = false;
  bool writing_ = false;
  bool shut_ = false;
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

// Descriptors kept free of connections: for the accept that refuses a
// client when the process is out of them, and for what the process opens
// besides (its event loops hold theirs already).
constexpr std::size_t kReserveDescriptors = 32;
// Connections over the limit that are read for a probe at the same time;
// beyond them, a client gets the 503 at once.
constexpr std::size_t kOverLimitSlots = 256;

struct DescriptorPlan {
  std::size_t connections = 0;  // the connection limit in effect
  std::size_t overLimit = 0;    // connections over it that may be read
};

// Descriptors open now: those in /proc/self/fd, or a guess where there is
// no /proc (an empty root).
std::size_t descriptorsInUse() {
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) {
    return 64;
  }
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(directory)) {  // NOLINT(concurrency-mt-unsafe): one thread yet
    count += entry->d_name[0] != '.' ? 1 : 0;
  }
  ::closedir(directory);
  return count;
}

// Raises the descriptor limit as far as the connections need, and fits the
// connection limit into what it allows, so that the process is not out of
// descriptors before it is out of connection slots.
DescriptorPlan planDescriptors(std::size_t connections) {
  const std::size_t inUse = descriptorsInUse();
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return {connections, kOverLimitSlots};
  }
  const rlim_t wanted = connections + kOverLimitSlots + kReserveDescriptors + inUse;
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, wanted);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  const std::size_t total = limit.rlim_cur;
  const std::size_t free = total > inUse + kReserveDescriptors ? total - inUse - kReserveDescriptors : 0;
  DescriptorPlan plan;
  plan.overLimit = std::min(kOverLimitSlots, free / 4);
  plan.connections = std::max<std::size_t>(1, std::min(connections, free - plan.overLimit));
  if (plan.connections < connections) {
    say("warning: " + std::to_string(total) + " file descriptors allow " + std::to_string(plan.connections) +
        " connections, not " + std::to_string(connections));
  }
  return plan;
}

// The 503 of the connection limit, as every error response is written.
std::string limitRefusal() {
  const Response refusal = LimitResponse();
  return WriteHead(refusal, Persistence::close, dateNow()) + std::string(refusal.body.bytes);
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
        service_{metrics_, pool_, flights_, context(), {}, {}, {}, {}} {
    for (unsigned i = 0; i < options.threads; ++i) {
      loops_.push_back(std::make_unique<Loop>());
    }
    acceptor_.emplace(loops_[0]->context);
    signals_.emplace(loops_[0]->context, SIGINT, SIGTERM);
    signals_->add(SIGHUP);
    acceptTimer_.emplace(loops_[0]->context);
    shutdownTimer_.emplace(loops_[0]->context);
    service_.lastConnectionClosed = [this] { asio::post(loops_[0]->context, [this] { stopLoops(); }); };
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  ~Server() {
    if (spare_ >= 0) {
      ::close(spare_);
    }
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
    plan_ = planDescriptors(options_.maxConnections);
    spare_ = ::fcntl(acceptor_->native_handle(), F_DUPFD_CLOEXEC, 0);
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
  ConnectionContext context() {
    ConnectionSettings settings;
    settings.headerTimeout = options_.headerTimeout;
    settings.idleTimeout = options_.idleTimeout;
    settings.writeTimeout = options_.writeTimeout;
    std::function<void(const LogEntry&)> log;
    if (options_.accessLog) {
      accessLog_.emplace(STDOUT_FILENO);
      log = [this](const LogEntry& entry) {
        accessLog_->Write(FormatLogLine(entry, {options_.logValues, options_.logKey}, unixMilliseconds()));
      };
    }
    return ConnectionContext{router_, metrics_, cache_, settings, std::move(log), &dateNow};
  }

  Gauges gauges() const {
    Gauges gauges;
    gauges.queueDepth = pool_.Depth();
    gauges.cacheBytes = cache_.BytesHeld();
    gauges.cacheEntries = cache_.Entries();
    gauges.accessLogDropped = accessLog_ ? accessLog_->Dropped() : 0;
    return gauges;
  }

  Loop& nextLoop() { return *loops_[next_++ % loops_.size()]; }

  void accept() {
    Loop& loop = nextLoop();
    acceptor_->async_accept(loop.context, [this, &loop](beast::error_code error, tcp::socket socket) {
      if (error == asio::error::operation_aborted || !acceptor_->is_open()) {
        return;
      }
      if (error) {
        // Out of descriptors: the spare one lets a waiting client have its
        // 503 rather than hang in the backlog; then try again in a moment
        // rather than spin.
        const bool refused = refuseWithSpare();
        acceptTimer_->expires_after(refused ? std::chrono::milliseconds(0) : std::chrono::milliseconds(50));
        acceptTimer_->async_wait([this](beast::error_code e) {
          if (!e && acceptor_->is_open()) {
            accept();
          }
        });
        return;
      }
      admit(loop, std::move(socket));
      accept();
    });
  }

  // A new connection: served, or over the limit read for a probe on the
  // first loop (where the listener is). When those slots are all taken,
  // the oldest that waits makes room, so that a probe finds one however
  // many connections a flood opens; failing that, the 503 at once.
  void admit(Loop& loop, tcp::socket socket) {
    const Clock::time_point accepted = Clock::now();
    Admission admission = Admission::normal;
    Loop* home = &loop;
    if (static_cast<std::size_t>(metrics_.OpenConnections()) < plan_.connections) {
      metrics_.ConnectionOpened();
    } else {
      if (service_.overLimitSessions.size() >= plan_.overLimit && !evictOldest(accepted)) {
        refuse(std::move(socket));
        return;
      }
      home = loops_[0].get();
      if (&loop != home) {
        // The socket was accepted for another loop: its handlers would run there.
        beast::error_code error;
        const tcp::socket::protocol_type protocol = acceptor_->local_endpoint(error).protocol();
        const tcp::socket::native_handle_type handle = socket.release(error);
        if (error) {
          return;
        }
        socket = tcp::socket(home->context);
        socket.assign(protocol, handle, error);
        if (error) {
          ::close(handle);
          return;
        }
      }
      service_.overLimit.fetch_add(1);
      admission = Admission::overLimit;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // On the first loop, from its own thread, this runs at once.
    asio::dispatch(home->context, [this, home, admission, accepted, socket = std::move(socket)]() mutable {
      std::make_shared<Session>(std::move(socket), service_, *home, admission, accepted)->Start();
    });
  }

  bool evictOldest(Clock::time_point now) {
    std::deque<Session*>& sessions = service_.overLimitSessions;
    const auto found = std::find_if(sessions.begin(), sessions.end(), [](Session* s) { return s->Evictable(); });
    if (found == sessions.end()) {
      return false;
    }
    Session* oldest = *found;
    sessions.erase(found);
    oldest->Evict(now);
    return true;
  }

  // On the loop's thread: `action` for each of its sessions. A session that
  // closes leaves the set: the set is copied first, and a session gone by
  // its turn is skipped.
  template <typename SessionAction>
  static void forEachSession(Loop& loop, const SessionAction& action) {
    const std::vector<Session*> sessions(loop.sessions.begin(), loop.sessions.end());
    for (Session* session : sessions) {
      if (loop.sessions.contains(session)) {
        action(*session);
      }
    }
  }

  // Closes the connections that waited too long, then comes back.
  static void sweep(Loop& loop) {
    loop.sweep.expires_after(kSweepInterval);
    loop.sweep.async_wait([&loop](beast::error_code error) {
      if (error) {
        return;
      }
      const Clock::time_point now = Clock::now();
      forEachSession(loop, [now](Session& session) { session.Tick(now); });
      sweep(loop);
    });
  }

  // A connection over the limit answered with the 503 at once: it found no
  // slot (or no descriptor), so that the over-limit outcomes still add up
  // to the connection-limit refusals.
  void countRefusedAtOnce() {
    metrics_.CountOverLimitArrival();
    metrics_.CountOverLimit(OverLimitOutcome::noSlot);
    metrics_.CountRefusal(RefusalReason::connectionLimit);
  }

  void refuse(tcp::socket socket) {
    countRefusedAtOnce();
    const std::string refusal = limitRefusal();
    beast::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(refusal), ignored);
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
  }

  // Gives up the spare descriptor for one accept, refuses that client and
  // takes the descriptor back. False when there was none to give or no
  // client waiting.
  bool refuseWithSpare() {
    if (spare_ < 0) {
      spare_ = ::fcntl(acceptor_->native_handle(), F_DUPFD_CLOEXEC, 0);
      return false;
    }
    ::close(spare_);
    const int client = ::accept4(acceptor_->native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client >= 0) {
      countRefusedAtOnce();
      const std::string refusal = limitRefusal();
      [[maybe_unused]] const ssize_t sent = ::send(client, refusal.data(), refusal.size(), MSG_NOSIGNAL);
      ::shutdown(client, SHUT_WR);
      ::close(client);
    }
    spare_ = ::fcntl(acceptor_->native_handle(), F_DUPFD_CLOEXEC, 0);
    return client >= 0;
  }

  // On each loop's thread: `onLoop` for the loop, then `onSession` for
  // each of its sessions.
  template <typename LoopAction, typename SessionAction>
  void onEverySession(LoopAction onLoop, SessionAction onSession) {
    for (auto& loop : loops_) {
      asio::post(loop->context, [&loop = *loop, onLoop, onSession] {
        onLoop(loop);
        forEachSession(loop, onSession);
      });
    }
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
    // From now on every response closes its connection.
    onEverySession([](Loop& loop) { loop.draining = true; }, [](Session& session) { session.Drain(); });
    signals_->async_wait([this](beast::error_code e, int s) { onSignal(e, s); });
    say(std::string(signal == SIGHUP   ? "hangup"
                    : signal == SIGINT ? "interrupt"
                                       : "terminate") +
        ": draining: /readyz answers 503; listening stops in " + common::FormatDuration(options_.drainDelay));
    shutdownTimer_->expires_after(options_.drainDelay);
    shutdownTimer_->async_wait([this](beast::error_code e) {
      if (!e) {
        stopAccepting();
      }
    });
  }

  // Closing the listener resets the connections in its backlog and those
  // halfway through their handshake, whose clients may have sent a request
  // already. So first new handshakes are refused (their SYNs dropped: the
  // client tries again in a second and finds nothing listening), those
  // under way have a moment to end, and then the backlog is taken and
  // answered.
  void stopAccepting() {
    if (!dropNewHandshakes()) {
      finishAccepting();
      return;
    }
    shutdownTimer_->expires_after(kHandshakeGrace);
    shutdownTimer_->async_wait([this](beast::error_code e) {
      if (!e) {
        finishAccepting();
      }
    });
  }

  // A socket filter on the listener that drops segments with SYN and not
  // ACK: new connections. (Accepted connections inherit it, and never see
  // such a segment.) False where the system has no such filters.
  bool dropNewHandshakes() {
    // The filter sees the TCP header; its flags are at byte 13.
    std::array<sock_filter, 5> code = {{
        {BPF_LD | BPF_B | BPF_ABS, 0, 0, 13},
        {BPF_ALU | BPF_AND | BPF_K, 0, 0, 0x12},  // SYN | ACK
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0x02},  // SYN alone
        {BPF_RET | BPF_K, 0, 0, 0},               // dropped
        {BPF_RET | BPF_K, 0, 0, 0xffffffff},      // kept whole
    }};
    const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    return ::setsockopt(acceptor_->native_handle(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
  }

  void finishAccepting() {
    beast::error_code error;
    acceptor_->non_blocking(true, error);
    while (!error) {
      Loop& loop = nextLoop();
      tcp::socket socket = acceptor_->accept(loop.context, error);
      if (!error) {
        admit(loop, std::move(socket));
      }
    }
    acceptor_->close(error);
    say("stopped listening; closing idle connections, " + std::to_string(metrics_.OpenConnections()) +
        " open; the shutdown timeout is " + common::FormatDuration(options_.shutdownTimeout));
    service_.closing.store(true);
    onEverySession([](Loop& loop) { loop.stopping = true; }, [](Session& session) { session.Stop(Clock::now()); });
    if (metrics_.OpenConnections() == 0 && service_.overLimit.load() == 0) {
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
  std::optional<AccessLogWriter> accessLog_;  // before the service, which writes to it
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
  DescriptorPlan plan_;
  int spare_ = -1;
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
