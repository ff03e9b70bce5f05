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
  static BufferPool pool;
  return pool;
}

}  // namespace visagen::renderer
