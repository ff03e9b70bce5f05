// From a request's header to what to answer: limits, routing, validation,
// and the 304s, which need no drawing. Knows nothing of sockets.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/metrics.hpp"
#include "server/picture.hpp"
#include "server/response.hpp"

namespace visagen::server {

inline constexpr std::size_t kMaxTargetBytes = 4096;

enum class Method { get, head, options, other };

// What the router reads of a request; views into the parsed header.
struct RequestHead {
  Method method = Method::get;
  std::string_view target;
  unsigned version = 11;  // 10 or 11
  int hostFields = 1;
  bool hasBody = false;  // a Content-Length above 0 or a Transfer-Encoding
  std::vector<std::string_view> ifNoneMatch;
};

// Where a request went, for the metrics and the access log.
enum class Route { picture, healthz, readyz, metrics, other, page };

struct Decision {
  Route route = Route::other;
  // When `draw` is false, the answer; otherwise the picture to draw (or to
  // take from the cache) and its ETag.
  Response response;
  bool draw = false;
  Picture picture;
  std::string etag;
};

class Router {
 public:
  // `gauges` is asked for the values that /metrics shows besides the counters.
  Router(PictureLimits limits, const Metrics& metrics, std::function<Gauges()> gauges)
      : limits_(limits), metrics_(metrics), gauges_(std::move(gauges)) {}

  [[nodiscard]] Decision Decide(const RequestHead& request) const;

  // /readyz answers 503 from now on.
  void StartDraining() { draining_.store(true, std::memory_order_relaxed); }
  [[nodiscard]] bool Draining() const { return draining_.load(std::memory_order_relaxed); }

 private:
  // `path` is /v1/... or /avatar/...
  [[nodiscard]] Decision decidePicture(const RequestHead& request, std::string_view path, std::string_view query) const;

  PictureLimits limits_;
  const Metrics& metrics_;
  std::function<Gauges()> gauges_;
  std::atomic<bool> draining_{false};
};

}  // namespace visagen::server
