// The in-process cache of rendered PNG pictures: least recently used out
// first, bounded in bytes (the pictures, their keys and a fixed cost per
// entry), split into shards so that threads seldom wait for one another.
// SVG is not cached: drawing one takes about as long as a cache lookup.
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

  // The bookkeeping that each entry costs besides its key and bytes.
  static constexpr std::size_t kEntryOverhead = 128;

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
  static std::size_t costOf(const Entry& entry) { return entry.key.size() + entry.bytes->size() + kEntryOverhead; }

  std::size_t shardCapacity_;
  std::vector<std::unique_ptr<Shard>> shards_;
};

}  // namespace visagen::server
