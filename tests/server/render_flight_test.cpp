/*
 * Checks that simultaneous misses for one picture share a single drawing. The first Join for a key
 * returns true and makes its caller the one who draws; later Joins return false and leave a
 * callback, which Land runs with the finished response. Land also ends the flight, so the next
 * Join for that key leads again.
 */
#include "server/render_flight.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace visagen::server {
namespace {

TEST(RenderFlights, LetOneOfManyConcurrentMissesDrawAndTheOthersWaitForIt) {
  RenderFlights flights;
  constexpr int kThreads = 32;
  std::atomic<int> leaders{0};
  std::atomic<int> answered{0};
  // Holds each thread until all 32 have started, so that the Joins really compete instead of
  // running one by one.
  std::latch ready(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ready.arrive_and_wait();
      if (flights.Join("v1 png 64\nalice", [&](const Response& response) {
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.etag, "\"drawn\"");
            ++answered;
          })) {
        ++leaders;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(leaders.load(), 1);
  EXPECT_EQ(flights.InFlight(), 1U);
  EXPECT_EQ(answered.load(), 0);  // nobody is answered before the drawing lands
  Response drawn;
  drawn.etag = "\"drawn\"";
  flights.Land("v1 png 64\nalice", drawn);
  // 32 threads less the leader, whose own callback is not run: 31 answers, all given before Land
  // returns.
  EXPECT_EQ(answered.load(), kThreads - 1);
  EXPECT_EQ(flights.InFlight(), 0U);
  // A miss after the landing starts a flight of its own.
  EXPECT_TRUE(flights.Join("v1 png 64\nalice", nullptr));
  EXPECT_TRUE(flights.Join("v1 png 64\nbob", nullptr));  // another picture flies apart
  EXPECT_EQ(flights.InFlight(), 2U);
}

TEST(RenderFlights, HandTheWaitersARefusalToo) {
  RenderFlights flights;
  ASSERT_TRUE(flights.Join("k", nullptr));
  int status = 0;
  EXPECT_FALSE(flights.Join("k", [&](const Response& response) { status = response.status; }));
  flights.Land("k", ErrorResponse(503, "busy"));
  EXPECT_EQ(status, 503);
  flights.Land("k", ErrorResponse(500, "again"));  // no flight: nobody to tell
  EXPECT_EQ(status, 503);
}

}  // namespace
}  // namespace visagen::server
