// Counters and histograms for /metrics, in Prometheus' text format. Each
// thread that binds itself counts into its own shard, so that the I/O
// threads never contend for a counter; /metrics adds the shards up.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace visagen::server {

enum class FormatLabel { svg, png, webp, none };

enum class RefusalReason {
  queueFull,        // 503: the render queue was full
  connectionLimit,  // a connection over the limit, closed at once
  headerTimeout,    // the request header did not arrive in time
  headerTooLarge,   // 431
  targetTooLong,    // 414
  body,             // 413
  malformed,        // 400 for a request the parser refused
  writeTimeout,     // the client did not read the response in time
};

// What became of a connection that arrived over the connection limit.
enum class OverLimitOutcome {
  noSlot,     // no slot could give way, or no descriptor was left: the 503 at once
  refused,    // the 503 to its request
  probe,      // its /healthz or /readyz answered
  timeout,    // no request within its time: the 503
  evicted,    // made room for a newer one: the 503
  abandoned,  // its client closed (or the connection failed) before a request
};

// Values that are read when /metrics is asked for, not counted.
struct Gauges {
  std::size_t queueDepth = 0;
  std::size_t cacheBytes = 0;
  std::size_t cacheEntries = 0;
  std::uint64_t accessLogDropped = 0;  // a counter kept by the access log's writer
  bool draining = false;
};

class Metrics {
 public:
  static constexpr std::array<int, 12> kStatuses = {200, 204, 304, 308, 400, 404, 405, 413, 414, 431, 500, 503};
  static constexpr std::array<double, 14> kBuckets = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01,
                                                      0.025,  0.05,    0.1,    0.25,  0.5,    1,     2.5};
  static constexpr std::size_t kFormats = 4;
  static constexpr std::size_t kReasons = 8;
  static constexpr std::size_t kOverLimitOutcomes = 6;

  // Shard 0 is shared by every thread that did not bind itself.
  explicit Metrics(unsigned shards);

  // The calling thread counts into `shard` (1 to shards - 1) from now on.
  void BindThread(unsigned shard);

  void CountRequest(int status, FormatLabel format, double seconds);
  void CountRender(FormatLabel format, double seconds);
  void CountRefusal(RefusalReason reason);
  void CountCacheLookup(bool hit);
  void CountOverLimitArrival();
  void CountOverLimit(OverLimitOutcome outcome);
  void ConnectionOpened() { openConnections_.fetch_add(1, std::memory_order_relaxed); }
  void ConnectionClosed() { openConnections_.fetch_sub(1, std::memory_order_relaxed); }
  [[nodiscard]] long OpenConnections() const { return openConnections_.load(std::memory_order_relaxed); }

  [[nodiscard]] std::string Exposition(const Gauges& gauges) const;

 private:
  using Counter = std::atomic<std::uint64_t>;
  struct Histogram {
    std::array<Counter, kBuckets.size() + 1> buckets{};  // not cumulative; the last is above every bound
    Counter sumNanoseconds{0};
  };
  struct alignas(64) Shard {
    std::array<std::array<Counter, kFormats>, kStatuses.size()> requests{};
    std::array<Histogram, kFormats> latency{};
    std::array<Histogram, kFormats> render{};
    std::array<Counter, kReasons> refusals{};
    std::array<Counter, 2> cacheLookups{};  // miss, hit
    Counter overLimitArrivals{0};
    std::array<Counter, kOverLimitOutcomes> overLimit{};
  };

  Shard& local();
  static void observe(Histogram& histogram, double seconds);

  std::vector<std::unique_ptr<Shard>> shards_;
  std::atomic<long> openConnections_{0};
};

}  // namespace visagen::server
