/*
 * Counts requests, renders, refusals and cache lookups in shards and writes the totals as
 * Prometheus text. A thread that has called BindThread counts in the shard it named, and any other
 * thread falls back on shard 0, which keeps busy threads off each other's counters. Counting is a
 * relaxed atomic add without a mutex; Exposition does the summing over the shards when it is
 * asked. Its figures are read one after another while counting goes on, so they are not a snapshot
 * of a single moment.
 */
#include "server/metrics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "visagen/version.hpp"

namespace visagen::server {
namespace {

// The binding remembers which Metrics object it was made for, so a thread bound to one object
// doesn't carry its index into another that may have fewer shards.
thread_local const void* boundMetrics = nullptr;
thread_local unsigned boundShard = 0;

// Indexed by the numeric value of FormatLabel, so the order must follow the enum or counts appear
// under the wrong label. The next two tables depend on RefusalReason and OverLimitOutcome in the
// same way.
constexpr const char* kFormatNames[] = {"svg", "png", "webp", "none"};
constexpr const char* kReasonNames[] = {"queue_full",       "connection_limit", "header_timeout",
                                        "header_too_large", "target_too_long",  "body",
                                        "malformed",        "write_timeout"};
constexpr const char* kOverLimitNames[] = {"no_slot", "refused", "probe", "timeout", "evicted", "abandoned"};

// Nine significant digits without trailing zeros: 0.25 gives "0.25". The longest result, with sign
// and exponent, fits in 32 bytes.
std::string number(double value) {
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%.9g", value);
  return {text, static_cast<std::size_t>(length)};
}

}  // namespace

// At least one shard is made even when shards is 0, because local() relies on shard 0 being there.
Metrics::Metrics(unsigned shards) {
  for (unsigned i = 0; i < std::max(shards, 1U); ++i) {
    shards_.push_back(std::make_unique<Shard>());
  }
}

// An index out of range falls back on shard 0: with 4 shards, 3 stays 3 and 4 becomes 0. The
// binding holds for the calling thread only, and a later call replaces it.
void Metrics::BindThread(unsigned shard) {
  boundMetrics = this;
  boundShard = shard < shards_.size() ? shard : 0;
}

Metrics::Shard& Metrics::local() { return *shards_[boundMetrics == this ? boundShard : 0]; }

void Metrics::observe(Histogram& histogram, double seconds) {
  // Finds the first bound not below seconds, so a value equal to a bound lands in that bucket, as
  // "le" demands. A value above the last bound gives index kBuckets.size(), the +Inf bucket. The
  // search needs kBuckets in ascending order.
  const auto* bound = std::lower_bound(kBuckets.begin(), kBuckets.end(), seconds);
  histogram.buckets[static_cast<std::size_t>(bound - kBuckets.begin())].fetch_add(1, std::memory_order_relaxed);
  // Whole nanoseconds keep the sum an integer: 0.25 s adds 250000000. The clamp keeps a negative
  // or huge duration within what the cast to an unsigned integer can represent.
  const double nanoseconds = std::clamp(seconds * 1e9, 0.0, 1e18);
  histogram.sumNanoseconds.fetch_add(static_cast<std::uint64_t>(nanoseconds), std::memory_order_relaxed);
}

void Metrics::CountRequest(int status, FormatLabel format, double seconds) {
  Shard& shard = local();
  const auto* at = std::find(kStatuses.begin(), kStatuses.end(), status);
  // A status that is not in kStatuses has no row and is left out of the request counter, but its
  // time still goes into the latency histogram.
  if (at != kStatuses.end()) {
    const auto row = static_cast<std::size_t>(at - kStatuses.begin());
    shard.requests[row][static_cast<std::size_t>(format)].fetch_add(1, std::memory_order_relaxed);
  }
  observe(shard.latency[static_cast<std::size_t>(format)], seconds);
}

void Metrics::CountRender(FormatLabel format, double seconds) {
  observe(local().render[static_cast<std::size_t>(format)], seconds);
}

void Metrics::CountRefusal(RefusalReason reason) {
  local().refusals[static_cast<std::size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
}

// Index 1 is a hit and 0 a miss; the loop in Exposition reads them back by the same rule.
void Metrics::CountCacheLookup(bool hit) { local().cacheLookups[hit ? 1 : 0].fetch_add(1, std::memory_order_relaxed); }

void Metrics::CountOverLimitArrival() { local().overLimitArrivals.fetch_add(1, std::memory_order_relaxed); }

void Metrics::CountOverLimit(OverLimitOutcome outcome) {
  local().overLimit[static_cast<std::size_t>(outcome)].fetch_add(1, std::memory_order_relaxed);
}

std::string Metrics::Exposition(const Gauges& gauges) const {
  const auto sum = [&](auto pick) {
    std::uint64_t total = 0;
    for (const auto& shard : shards_) {
      total += pick(*shard).load(std::memory_order_relaxed);
    }
    return total;
  };
  std::string out;
  const auto header = [&](const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
  };
  const auto sample = [&](const std::string& name, const std::string& labels, const std::string& value) {
    out += name;
    if (!labels.empty()) {
      out += '{' + labels + '}';
    }
    out += ' ' + value + '\n';
  };

  header("visagen_http_requests_total", "counter", "Requests answered, by status and format.");
  for (std::size_t s = 0; s < kStatuses.size(); ++s) {
    for (std::size_t f = 0; f < kFormats; ++f) {
      const std::uint64_t count = sum([&](const Shard& shard) -> const Counter& { return shard.requests[s][f]; });
      // Combinations still at zero are left out to keep the output short, except status 200 with a
      // picture format, which is listed at 0 before the first such request.
      if (count > 0 || (kStatuses[s] == 200 && static_cast<FormatLabel>(f) != FormatLabel::none)) {
        sample("visagen_http_requests_total",
               "status=\"" + std::to_string(kStatuses[s]) + "\",format=\"" + kFormatNames[f] + '"',
               std::to_string(count));
      }
    }
  }

  const auto histogram = [&](const char* name, const char* help, auto pick) {
    header(name, "histogram", help);
    for (std::size_t f = 0; f < kFormats; ++f) {
      const std::string format = std::string("format=\"") + kFormatNames[f] + '"';
      std::uint64_t cumulative = 0;
      for (std::size_t b = 0; b <= kBuckets.size(); ++b) {
        // Each shard bucket holds only its own range, while the text format wants running totals:
        // buckets of 2, 3 and 1 are written as 2, 5 and 6. The last turn adds the +Inf bucket, so
        // cumulative ends as the total that _count reports below.
        cumulative += sum([&](const Shard& shard) -> const Counter& { return pick(shard)[f].buckets[b]; });
        const std::string bound = b < kBuckets.size() ? number(kBuckets[b]) : "+Inf";
        std::string labels = format;
        labels += ",le=\"";
        labels += bound;
        labels += '"';
        sample(std::string(name) + "_bucket", labels, std::to_string(cumulative));
      }
      const std::uint64_t nanoseconds =
          sum([&](const Shard& shard) -> const Counter& { return pick(shard)[f].sumNanoseconds; });
      sample(std::string(name) + "_sum", format, number(static_cast<double>(nanoseconds) / 1e9));
      sample(std::string(name) + "_count", format, std::to_string(cumulative));
    }
  };
  // The return type const auto& in the pick lambdas hands back the shard's own array by reference;
  // a plain auto would drop the reference.
  histogram(
      "visagen_http_request_duration_seconds",
      "Time from a request's header to its response being handed to the network, by format.",
      [](const Shard& shard) -> const auto& { return shard.latency; });
  histogram(
      "visagen_render_duration_seconds", "Time to draw and encode one picture, by format.",
      [](const Shard& shard) -> const auto& { return shard.render; });

  header("visagen_refusals_total", "counter", "Requests and connections refused, by reason.");
  // Unlike the request counter, every reason is written even at zero.
  for (std::size_t r = 0; r < kReasons; ++r) {
    sample("visagen_refusals_total", std::string("reason=\"") + kReasonNames[r] + '"',
           std::to_string(sum([&](const Shard& shard) -> const Counter& { return shard.refusals[r]; })));
  }
  header("visagen_over_limit_connections_total", "counter", "Connections that arrived over the connection limit.");
  sample("visagen_over_limit_connections_total", "",
         std::to_string(sum([](const Shard& shard) -> const Counter& { return shard.overLimitArrivals; })));
  header("visagen_over_limit_outcomes_total", "counter",
         "Connections that arrived over the connection limit, by what became of them.");
  for (std::size_t o = 0; o < kOverLimitOutcomes; ++o) {
    sample("visagen_over_limit_outcomes_total", std::string("outcome=\"") + kOverLimitNames[o] + '"',
           std::to_string(sum([&](const Shard& shard) -> const Counter& { return shard.overLimit[o]; })));
  }
  header("visagen_cache_lookups_total", "counter", "Lookups in the PNG cache, by result.");
  for (std::size_t hit = 0; hit < 2; ++hit) {
    sample("visagen_cache_lookups_total", hit != 0 ? "result=\"hit\"" : "result=\"miss\"",
           std::to_string(sum([&](const Shard& shard) -> const Counter& { return shard.cacheLookups[hit]; })));
  }
  header("visagen_access_log_dropped_total", "counter",
         "Access log lines dropped because the reader of standard output did not keep up.");
  // Values from gauges are supplied by the caller at the time of the call and are not summed over
  // shards.
  sample("visagen_access_log_dropped_total", "", std::to_string(gauges.accessLogDropped));
  header("visagen_cache_bytes", "gauge", "Bytes held by the PNG cache, counted as the heap gives them out.");
  sample("visagen_cache_bytes", "", std::to_string(gauges.cacheBytes));
  header("visagen_cache_entries", "gauge", "Pictures held by the PNG cache.");
  sample("visagen_cache_entries", "", std::to_string(gauges.cacheEntries));
  header("visagen_render_queue_depth", "gauge", "PNG renders waiting for a render thread.");
  sample("visagen_render_queue_depth", "", std::to_string(gauges.queueDepth));
  header("visagen_open_connections", "gauge", "Client connections open now.");
  sample("visagen_open_connections", "", std::to_string(OpenConnections()));
  header("visagen_draining", "gauge", "1 while the service drains before it stops, else 0.");
  sample("visagen_draining", "", gauges.draining ? "1" : "0");
  header("visagen_build_info", "gauge", "The version of the service; always 1.");
  // The value is a constant 1; the information is in the version label.
  sample("visagen_build_info", std::string("version=\"") + VISAGEN_VERSION_STRING + '"', "1");
  return out;
}

}  // namespace visagen::server
