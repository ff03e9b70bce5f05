// The access log: one JSON object per line on standard output. A picture's
// value is logged as a prefix of its digest unless the values are asked for.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "server/router.hpp"

namespace visagen::server {

struct LogEntry {
  std::string_view remote;  // the client's address
  Method method = Method::other;
  Route route = Route::other;
  const Picture* picture = nullptr;  // when the request named a picture
  int status = 0;
  std::size_t bodyBytes = 0;  // sent
  double seconds = 0;
  std::string_view cache;  // "hit", "miss" or empty
};

// How values appear in the log: percent-encoded (every byte but letters,
// digits and "-._~" as %XX, so that each value has one spelling and every
// byte shows), or as the first 12 hexadecimal digits of their HMAC-SHA256
// under `key`, enough to follow one value through the log but not, without
// the key, to try a dictionary of values against it.
struct LogFormat {
  bool values = false;
  std::string_view key;
};

// The line, line break included.
std::string FormatLogLine(const LogEntry& entry, const LogFormat& format, long long unixMilliseconds);

// Every byte but letters, digits and "-._~" as %XX (upper-case digits).
std::string PercentEncode(std::string_view bytes);

// The first 12 hexadecimal digits of the HMAC-SHA256 of `value` under `key`.
std::string ValueDigest(std::string_view key, std::string_view value);

inline constexpr std::size_t kLogKeyBytes = 32;
inline constexpr std::size_t kMinLogKeyBytes = 16;

// A new key of kLogKeyBytes random bytes, or empty if the system has none.
std::string RandomLogKey();

// The key in the file at `path`: its bytes, at least kMinLogKeyBytes of
// them. False with `message` set (naming the path) when it cannot be read.
bool ReadLogKey(const std::string& path, std::string& key, std::string& message);

// JSON string contents: quotes, backslashes and controls escaped, bytes that
// are not UTF-8 as \u00XX of the byte.
std::string JsonEscape(std::string_view text);

// Writes the lines to a descriptor from a thread of its own, through a queue
// bounded in bytes, so that a reader that stalls (a full pipe, a blocking log
// driver) costs lines, never an I/O thread's time: a line that finds the queue
// full is dropped and counted. The thread waits for the descriptor to take
// more with poll and writes at most PIPE_BUF bytes at a time, so that it can
// notice that it is asked to stop; lines leave whole and in order.
class AccessLogWriter {
 public:
  static constexpr std::size_t kDefaultQueueBytes = std::size_t{1} << 20;

  explicit AccessLogWriter(int fd, std::size_t queueBytes = kDefaultQueueBytes);
  ~AccessLogWriter();
  AccessLogWriter(const AccessLogWriter&) = delete;
  AccessLogWriter& operator=(const AccessLogWriter&) = delete;

  // Queues the line, or drops it; never waits for the descriptor.
  void Write(std::string line);

  // Lines dropped so far.
  [[nodiscard]] std::uint64_t Dropped() const { return state_->dropped.load(std::memory_order_relaxed); }

  // Writes what is queued for at most `grace`, then lets the thread go:
  // lines still queued then are dropped. Later lines are dropped too.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

 private:
  // Shared with the thread, which may outlive the writer if the descriptor
  // never takes its bytes.
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    std::deque<std::string> lines;
    std::size_t queuedBytes = 0;
    bool writing = false;  // the thread holds lines taken off the queue
    bool stopping = false;
    bool abandoned = false;
    std::atomic<std::uint64_t> dropped{0};  // also the lines that a broken descriptor refused
  };
  static void run(const std::shared_ptr<State>& state, int fd);

  std::shared_ptr<State> state_;
  std::size_t queueBytes_;
  std::thread thread_;
};

}  // namespace visagen::server
