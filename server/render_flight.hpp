// Misses of one picture that arrive while it is being drawn wait for that
// drawing rather than start their own: a new picture that many ask for at
// once (a page of avatars going live, a cache flushed) is drawn once. A
// flight lasts from the first miss until its picture is in the cache.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/response.hpp"

namespace visagen::server {

class RenderFlights {
 public:
  // Called with the response of the drawing, on the thread that drew it.
  using Waiter = std::function<void(const Response&)>;

  // True when no drawing of `key` is under way: the caller draws it and
  // then calls Land. Otherwise `waiter` waits for that drawing.
  bool Join(std::string_view key, Waiter waiter);

  // Hands `response` to every waiter of `key` and ends its flight.
  void Land(std::string_view key, const Response& response);

  // Drawings under way.
  [[nodiscard]] std::size_t InFlight() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<Waiter>> flights_;
};

}  // namespace visagen::server
