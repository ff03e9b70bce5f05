// The process-wide pool of output buffers that PNG encoding writes into, so
// that a long-running process does not regrow its buffer for every export.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace visagen::renderer {

class BufferPool {
 public:
  using Buffer = std::vector<std::uint8_t>;

  // A buffer on loan to one export; it goes back to the pool when the lease ends.
  class Lease {
   public:
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (buffer_) {
        pool_->put(std::move(buffer_));
      }
    }

    Buffer& operator*() { return *buffer_; }
    Buffer* operator->() { return buffer_.get(); }

   private:
    friend class BufferPool;
    Lease(BufferPool* pool, std::unique_ptr<Buffer> buffer) : pool_(pool), buffer_(std::move(buffer)) {}

    BufferPool* pool_;
    std::unique_ptr<Buffer> buffer_;
  };

  // Idle buffers kept at most, and the largest capacity worth keeping: a
  // rare huge export should not pin its memory for the life of the process.
  static constexpr std::size_t kMaxIdle = 16;
  static constexpr std::size_t kMaxKeptCapacity = std::size_t{8} << 20U;

  BufferPool() { idle_.reserve(kMaxIdle); }

  // An empty buffer: an idle one, or a new one when none is idle.
  Lease Get();
  [[nodiscard]] std::size_t IdleCount() const;
  // Frees the idle buffers; buffers on loan come back as before.
  void Release();

 private:
  void put(std::unique_ptr<Buffer> buffer) noexcept;

  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Buffer>> idle_;
};

// The one pool of the process, safe for any number of threads, and alive
// until the process ends: it is never destroyed, not even at exit.
BufferPool& bufferPool();

}  // namespace visagen::renderer
