// A library user whose threads are still generating and exporting when
// main returns: the exit's static destructors run while they work. Under
// ThreadSanitizer any process-wide state that is destroyed at exit shows
// as a race with them (the test fails on TSan's report); in any build the
// process must end normally with status 0.
#include <atomic>
#include <string>
#include <thread>

#include "visagen/visagen.hpp"

namespace {

constexpr int kThreads = 4;
// Trivially destructible, so that it outlives main for the threads too.
std::atomic<int> exported{0};

void exportForever(int index) {
  const std::string value = "outlives main " + std::to_string(index);
  for (bool counted = false;; counted = true) {
    const visagen::Result<visagen::Icon> icon = visagen::Generate(value, 24 + index);
    (void)icon->ToPNG();
    (void)icon->ToSVG();
    if (!counted) {
      exported.fetch_add(1);
    }
  }
}

}  // namespace

int main() {
  for (int i = 0; i < kThreads; ++i) {
    std::thread(exportForever, i).detach();
  }
  // Every thread is in its export loop before main returns.
  while (exported.load() < kThreads) {
    std::this_thread::yield();
  }
  return 0;
}
