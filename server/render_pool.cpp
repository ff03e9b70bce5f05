/*
 * Worker threads share one queue, one idle count and one stop flag, all guarded by the same mutex.
 * A submission is weighed against the idle count before it is queued, and each worker loops
 * between waiting and running a job.
 */
#include "server/render_pool.hpp"

namespace visagen::server {

RenderPool::RenderPool(unsigned threads, std::size_t queueLimit, const std::function<void(unsigned)>& onThreadStart)
    : queueLimit_(queueLimit) {
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this, i, onThreadStart] {
      if (onThreadStart) {
        onThreadStart(i);
      }
      work();
    });
  }
}

RenderPool::~RenderPool() { Stop(); }

bool RenderPool::TrySubmit(std::function<void()> job) {
  {
    const std::lock_guard lock(mutex_);
    // Jobs that idle threads are about to take do not count as waiting.
    if (stopping_ || queue_.size() >= idle_ + queueLimit_) {
      return false;
    }
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

std::size_t RenderPool::Depth() const {
  const std::lock_guard lock(mutex_);
  return queue_.size();
}

void RenderPool::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    // False after an earlier Stop, so the destructor may call it again.
    if (thread.joinable()) {
      thread.join();
    }
  }
}

void RenderPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) {
      return;  // stopping, and nothing left to do
    }
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    // Jobs run unlocked, so submissions and other workers go on meanwhile.
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace visagen::server
