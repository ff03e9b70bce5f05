// The threads that draw PNG pictures, away from the I/O threads, with a
// bounded queue: a job that finds every thread busy and the queue full is
// refused at once, so that load shows as quick 503s, not as growing memory
// or latency. Drawing is bounded by slots, one per thread: a job queued or
// run here takes one, and so does a caller that draws on its own thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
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

  // Runs the job on the calling thread at once if a slot is free and no job
  // is waiting for one, and holds that slot until the job returns; false,
  // with the job not run, otherwise (and once stopping).
  template <class Job>
  bool TryRunHere(Job&& job) {
    if (!takeSlot()) {
      return false;
    }
    struct Return {
      RenderPool& pool;
      explicit Return(RenderPool& owner) : pool(owner) {}
      Return(const Return&) = delete;
      Return& operator=(const Return&) = delete;
      ~Return() { pool.returnSlot(); }
    } const held{*this};
    std::forward<Job>(job)();
    return true;
  }

  // Jobs waiting for a thread.
  [[nodiscard]] std::size_t Depth() const;

  // Runs the jobs already queued, then joins the threads. Later submissions
  // are refused.
  void Stop();

 private:
  void work();
  bool takeSlot();
  void returnSlot();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t queueLimit_;
  std::size_t idle_ = 0;   // threads waiting for a job
  std::size_t slots_ = 0;  // slots free: threads less the jobs drawing
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace visagen::server
