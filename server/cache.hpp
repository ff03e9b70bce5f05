// The in-process cache of rendered PNG pictures: least recently used out
// first, bounded in bytes, split into shards so that threads seldom wait for
// one another. An entry is counted at what it takes from the heap: the
// picture's allocation and the shared pointer's control block, the key's
// allocation, the list node and the index node with its share of the bucket
// array, each rounded up as the allocator rounds. SVG is not cached: drawing
// one takes about as long as a cache lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace visagen::server {

class PictureCache {
 public:
  using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

  // What an entry of `keyBytes` and a picture of `pictureBytes` costs.
  static std::size_t EntryCost(std::size_t keyBytes, std::size_t pictureBytes);
  // What the heap takes for an allocation of `bytes`: glibc's chunk, a size
  // word and alignment to 16 bytes, at least 32; whole pages from the size
  // at which it maps memory instead.
  static std::size_t HeapCost(std::size_t bytes);

  // 0 bytes keeps nothing.
  explicit PictureCache(std::size_t capacityBytes, std::size_t shards = 16);

  // The picture of `key`, or null.
  Bytes Find(std::string_view key);
  // Keeps the picture unless it would take more than a shard holds.
  void Insert(std::string_view key, Bytes bytes);

  [[nodiscard]] std::size_t BytesHeld() const;
  [[nodiscard]] std::size_t Entries() const;

 private:
  struct Entry {
    std::string key;
    Bytes bytes;
  };
  struct Shard {
    mutable std::mutex mutex;
    std::list<Entry> order;  // most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index;
    std::size_t bytes = 0;
  };

  Shard& shardOf(std::string_view key);
  static std::size_t costOf(const Entry& entry) { return EntryCost(entry.key.size(), entry.bytes->capacity()); }

  std::size_t shardCapacity_;
  std::vector<std::unique_ptr<Shard>> shards_;
};

}  // namespace visagen::server
