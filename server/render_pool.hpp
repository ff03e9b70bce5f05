// The threads that draw PNG pictures, away from the I/O threads, with a
// bounded queue: a job that finds every thread busy and the queue full is
// refused at once, so that load shows as quick 503s, not as growing memory
// or latency.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace visagen::server {

class RenderPool {
 public:
  // Each thread calls `onThreadStart(index)` first (index 0 to threads - 1).
  RenderPool(unsigned threads, std::size_t queueLimit, const std::function<void(unsigned)>& onThreadStart);
  ~RenderPool();
  RenderPool(const RenderPool&) = delete;
  RenderPool& operator=(const RenderPool&) = delete;

  // Queues the job unless `queueLimit` jobs are waiting already and no
  // thread is idle; false when refused.
  bool TrySubmit(std::function<void()> job);

  // Jobs waiting for a thread.
  [[nodiscard]] std::size_t Depth() const;

  // Runs the jobs already queued, then joins the threads. Later submissions
  // are refused.
  void Stop();

 private:
  void work();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t queueLimit_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace visagen::server
