/*
 * Builds access log lines as JSON and writes them to a descriptor from a separate thread, so that
 * a slow reader does not hold up the caller. FormatLogLine renders one entry, with a picture's
 * value either percent-encoded or as a short keyed digest. AccessLogWriter::Write queues a line
 * within a byte limit, run() takes the whole queue as one batch and writes it with the mutex
 * released, and Stop waits for both to empty. Lines that do not get out are counted in `dropped`.
 */
#include "server/access_log.hpp"

#include <fcntl.h>
#include <nettle/hmac.h>
#include <poll.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): pthread_sigmask is POSIX, not in <csignal>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <vector>

namespace visagen::server {
namespace {

// Indexed by the numeric value of the entry's method and, below, its route: the order must match
// the enumerators.
constexpr const char* kMethods[] = {"GET", "HEAD", "OPTIONS", "other"};
constexpr const char* kRoutes[] = {"picture", "healthz", "readyz", "metrics", "other", "page"};

// The length of the UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8Length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else {
    return 0;
  }
  if (text.size() < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      return 0;
    }
  }
  const auto second = static_cast<unsigned char>(text[1]);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second > 0x8F)) {
    return 0;  // overlong, surrogate or beyond U+10FFFF
  }
  return length;
}

}  // namespace

std::string JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    std::size_t take = 1;
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += static_cast<char>(byte);
    } else if (byte >= 0x80 && (take = utf8Length(text)) > 0) {
      out += text.substr(0, take);
    } else {
      // A failed utf8Length has set `take` to 0; without this reset the loop would never advance.
      take = 1;
      char escape[8];
      (void)std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    }
    text.remove_prefix(take);
  }
  return out;
}

// Letters, digits and -._~ stay; every other byte becomes % and two digits, so C3 A9 gives %C3%A9.
std::string PercentEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '-' ||
        byte == '.' || byte == '_' || byte == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4U];
      out += kHex[byte & 15U];
    }
  }
  return out;
}

// The HMAC-SHA-256 of the value, cut to its first 6 bytes, which makes 12 hexadecimal digits.
// Equal values match only across lines made with the same key.
std::string ValueDigest(std::string_view key, std::string_view value) {
  hmac_sha256_ctx context{};
  hmac_sha256_set_key(&context, key.size(), reinterpret_cast<const std::uint8_t*>(key.data()));
  hmac_sha256_update(&context, value.size(), reinterpret_cast<const std::uint8_t*>(value.data()));
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  hmac_sha256_digest(&context, sizeof digest, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < 6; ++i) {
    text += kHex[digest[i] >> 4U];
    text += kHex[digest[i] & 15U];
  }
  return text;
}

// Returns an empty string when getrandom fails, so callers must check. The loop covers calls that
// are interrupted or fill only a part.
std::string RandomLogKey() {
  std::string key(kLogKeyBytes, '\0');
  std::size_t filled = 0;
  while (filled < key.size()) {
    const ssize_t n = ::getrandom(key.data() + filled, key.size() - filled, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return {};
    }
    filled += static_cast<std::size_t>(n);
  }
  return key;
}

// On failure `message` holds the reason, and `key` may hold whatever was read so far. The bytes
// are taken as they are: a trailing newline belongs to the key.
bool ReadLogKey(const std::string& path, std::string& key, std::string& message) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // NOLINT(cppcoreguidelines-pro-type-vararg)
  if (fd < 0) {
    message = "cannot read the access log key " + path + ": " + std::system_category().message(errno);
    return false;
  }
  key.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      message = "cannot read the access log key " + path + ": " + std::system_category().message(errno);
      ::close(fd);
      return false;
    }
    // The size check ends the reading of an endless source, such as a device, before it fills the
    // memory.
    if (n == 0 || key.size() > 65536) {
      break;
    }
    key.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (key.size() < kMinLogKeyBytes) {
    message = "the access log key " + path + " has " + std::to_string(key.size()) + " bytes; it needs at least " +
              std::to_string(kMinLogKeyBytes);
    return false;
  }
  return true;
}

// One JSON object and a line break. The time is UTC: 1500 gives 1970-01-01T00:00:01.500Z. The
// picture fields and `cache` appear only when the entry has them.
std::string FormatLogLine(const LogEntry& entry, const LogFormat& format, long long unixMilliseconds) {
  const auto seconds = static_cast<std::time_t>(unixMilliseconds / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char time[40];
  const std::size_t length = std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S", &parts);
  char rest[96];
  (void)std::snprintf(rest, sizeof rest, ".%03dZ", static_cast<int>(unixMilliseconds % 1000));

  std::string line = R"({"time":")";
  line.append(time, length);
  line += rest;
  line += R"(","remote":")";
  line += JsonEscape(entry.remote);
  line += R"(","method":")";
  line += kMethods[static_cast<int>(entry.method)];
  line += R"(","route":")";
  line += kRoutes[static_cast<int>(entry.route)];
  line += '"';
  if (entry.picture != nullptr) {
    line += R"(,"format":")";
    line += FormatName(entry.picture->format);
    line += R"(","size":)";
    line += std::to_string(entry.picture->size);
    if (format.values) {
      line += R"(,"value":")";
      // The encoded form holds no quote, backslash or control byte, so it needs no JsonEscape.
      line += PercentEncode(entry.picture->value);
    } else {
      line += R"(,"value_hmac":")";
      line += ValueDigest(format.key, entry.picture->value);
    }
    line += '"';
  }
  line += R"(,"status":)";
  line += std::to_string(entry.status);
  line += R"(,"bytes":)";
  line += std::to_string(entry.bodyBytes);
  (void)std::snprintf(rest, sizeof rest, R"(,"duration_ms":%.3f)", entry.seconds * 1000);
  line += rest;
  if (!entry.cache.empty()) {
    line += R"(,"cache":")";
    line += entry.cache;
    line += '"';
  }
  line += "}\n";
  return line;
}

AccessLogWriter::AccessLogWriter(int fd, std::size_t queueBytes)
    : state_(std::make_shared<State>()), queueBytes_(queueBytes) {
  // The thread holds its own share of the state and does not touch `this`, so it can outlive the
  // writer when Stop detaches it. `fd` is not closed here and must stay open while the thread may
  // run.
  thread_ = std::thread([state = state_, fd] {
    // A reader that went away shows as EPIPE here, whatever the process
    // does with SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    (void)pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    run(state, fd);
  });
}

AccessLogWriter::~AccessLogWriter() { Stop(); }

// Does not wait for the descriptor: a line that does not fit, or comes after Stop, is dropped and
// counted. queuedBytes still includes the batch being written, so with a limit of 1000 and 900
// bytes in flight a line of 200 is refused.
void AccessLogWriter::Write(std::string line) {
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->stopping || state_->queuedBytes + line.size() > queueBytes_) {
      state_->dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    state_->queuedBytes += line.size();
    state_->lines.push_back(std::move(line));
  }
  state_->wake.notify_one();
}

// Gives the thread up to `grace` to write what is queued. A second call finds no joinable thread
// and returns, so the destructor may follow an explicit Stop.
void AccessLogWriter::Stop(std::chrono::milliseconds grace) {
  if (!thread_.joinable()) {
    return;
  }
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_one();
  // The wait releases the mutex, which run() needs to make progress. An empty queue is not enough:
  // `writing` stands for the batch already taken out of it.
  const bool done = state_->drained.wait_for(lock, grace, [&] { return state_->lines.empty() && !state_->writing; });
  if (!done) {
    // The reader takes nothing: what is left is lost, and the thread ends
    // at its next look.
    state_->dropped.fetch_add(state_->lines.size(), std::memory_order_relaxed);
    state_->lines.clear();
    state_->queuedBytes = 0;
    // The batch in flight is no longer in `lines`; run() counts its unwritten lines itself when it
    // sees this flag.
    state_->abandoned = true;
    lock.unlock();
    thread_.detach();
    return;
  }
  lock.unlock();
  thread_.join();
}

void AccessLogWriter::run(const std::shared_ptr<State>& state, int fd) {
  std::string batch;
  std::vector<std::size_t> ends;  // where each line of the batch ends
  // Lines of the batch not written whole count as dropped.
  const auto lose = [&](std::size_t written) {
    // With ends 10, 25 and 30 and 25 bytes written, the first end beyond 25 is 30, so one line is
    // lost; with 24 written it is two.
    const auto whole = std::upper_bound(ends.begin(), ends.end(), written);
    state->dropped.fetch_add(static_cast<std::uint64_t>(ends.end() - whole), std::memory_order_relaxed);
  };
  std::unique_lock lock(state->mutex);
  for (;;) {
    // Stopping alone does not end the loop: lines still queued are written first.
    state->wake.wait(lock, [&] { return state->stopping || !state->lines.empty(); });
    if (state->lines.empty()) {
      state->drained.notify_all();
      return;  // stopping, and all written
    }
    batch.clear();
    ends.clear();
    for (const std::string& line : state->lines) {
      batch += line;
      ends.push_back(batch.size());
    }
    state->lines.clear();
    // Set before the unlock, so that Stop cannot see an empty queue and take the batch for
    // written.
    state->writing = true;
    lock.unlock();
    std::size_t written = 0;
    while (written < batch.size()) {
      pollfd ready{fd, POLLOUT, 0};
      // The 100 ms limit brings the thread back to look at `abandoned` even if the reader never
      // takes anything.
      const int polled = ::poll(&ready, 1, 100);
      if (polled == 0 || (polled < 0 && errno == EINTR)) {
        const std::lock_guard look(state->mutex);
        if (state->abandoned) {
          lose(written);
          return;
        }
        continue;
      }
      // A pipe that polls writable takes this much without waiting.
      const std::size_t piece = std::min<std::size_t>(batch.size() - written, PIPE_BUF);
      // A failed poll is handled like a failed write. A broken descriptor also polls as ready, and
      // the write then reports the error.
      const ssize_t n = polled < 0 ? -1 : ::write(fd, batch.data() + written, piece);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        lose(written);  // a closed or broken descriptor
        break;
      }
      written += static_cast<std::size_t>(n);
    }
    lock.lock();
    // Stop may have set queuedBytes to 0 in the meantime; the min keeps the unsigned count from
    // wrapping.
    state->queuedBytes -= std::min(state->queuedBytes, batch.size());
    state->writing = false;
    if (state->abandoned) {
      return;
    }
    if (state->lines.empty()) {
      state->drained.notify_all();
    }
  }
}

}  // namespace visagen::server
