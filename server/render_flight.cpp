/*
 * The map entry itself marks a drawing under way: the first Join creates it with an empty list and
 * drops its own waiter, and later ones add theirs until Land removes the entry.
 */
#include "server/render_flight.hpp"

namespace visagen::server {

bool RenderFlights::Join(std::string_view key, Waiter waiter) {
  const std::lock_guard lock(mutex_);
  const auto [flight, first] = flights_.try_emplace(std::string(key));
  if (!first) {
    flight->second.push_back(std::move(waiter));
  }
  return first;
}

void RenderFlights::Land(std::string_view key, const Response& response) {
  std::vector<Waiter> waiters;
  {
    const std::lock_guard lock(mutex_);
    const auto flight = flights_.find(std::string(key));
    if (flight == flights_.end()) {
      return;
    }
    // Taken and erased under one lock, so a concurrent Join is either answered below or starts a
    // new flight.
    waiters = std::move(flight->second);
    flights_.erase(flight);
  }
  // Outside the lock: a waiter may start a flight of its own.
  for (const Waiter& waiter : waiters) {
    waiter(response);
  }
}

std::size_t RenderFlights::InFlight() const {
  const std::lock_guard lock(mutex_);
  return flights_.size();
}

}  // namespace visagen::server
