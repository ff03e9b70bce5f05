#include "renderer/buffer_pool.hpp"

namespace visagen::renderer {

BufferPool::Lease BufferPool::Get() {
  std::unique_ptr<Buffer> buffer;
  {
    const std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      buffer = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!buffer) {
    buffer = std::make_unique<Buffer>();
  }
  buffer->clear();
  return {this, std::move(buffer)};
}

std::size_t BufferPool::IdleCount() const {
  const std::lock_guard lock(mu_);
  return idle_.size();
}

void BufferPool::Release() {
  std::vector<std::unique_ptr<Buffer>> freed;
  freed.reserve(kMaxIdle);
  {
    const std::lock_guard lock(mu_);
    freed.swap(idle_);  // both hold room for kMaxIdle, so put never reallocates
  }
}

void BufferPool::put(std::unique_ptr<Buffer> buffer) noexcept {
  if (!buffer || buffer->capacity() > kMaxKeptCapacity) {
    return;
  }
  const std::lock_guard lock(mu_);
  if (idle_.size() < kMaxIdle) {
    idle_.push_back(std::move(buffer));  // never reallocates: reserved up front
  }
}

BufferPool& bufferPool() {
  // Never destroyed: a library user's threads may still be exporting while
  // the process exits and runs its static destructors. Its idle buffers
  // stay reachable, so leak checkers do not count them.
  static auto* const pool = new BufferPool;
  return *pool;
}

}  // namespace visagen::renderer
