#include "server/cache.hpp"

#include <algorithm>
#include <functional>

namespace visagen::server {

std::size_t PictureCache::HeapCost(std::size_t bytes) {
  if (bytes == 0) {
    return 0;
  }
  constexpr std::size_t kMapped = std::size_t{128} * 1024;  // glibc's first mmap threshold
  constexpr std::size_t kPage = 4096;
  const std::size_t word = sizeof(std::size_t);
  if (bytes >= kMapped) {
    return (bytes + 2 * word + kPage - 1) / kPage * kPage;
  }
  return std::max<std::size_t>(32, (bytes + word + 15) / 16 * 16);
}

std::size_t PictureCache::EntryCost(std::size_t keyBytes, std::size_t pictureBytes) {
  // Nodes as libstdc++ lays them out: the list's two links before the
  // entry; the index's link, its key and value, and the cached hash.
  constexpr std::size_t kListNode = sizeof(Entry) + 2 * sizeof(void*);
  constexpr std::size_t kIndexNode =
      sizeof(void*) + sizeof(std::pair<const std::string_view, std::list<Entry>::iterator>) + sizeof(std::size_t);
  // make_shared puts the vector beside its reference counts.
  constexpr std::size_t kControlBlock = sizeof(std::vector<std::uint8_t>) + 2 * sizeof(long) + sizeof(void*);
  // Up to two bucket pointers an entry: the table doubles as it grows.
  constexpr std::size_t kBuckets = 2 * sizeof(void*);
  // Short keys live inside the string itself.
  const std::size_t key = keyBytes < sizeof(std::string) / 2 ? 0 : HeapCost(keyBytes + 1);
  return HeapCost(kListNode) + HeapCost(kIndexNode) + kBuckets + HeapCost(kControlBlock) + key + HeapCost(pictureBytes);
}

PictureCache::PictureCache(std::size_t capacityBytes, std::size_t shards) {
  shards = std::max<std::size_t>(shards, 1);
  shardCapacity_ = capacityBytes / shards;
  for (std::size_t i = 0; i < shards; ++i) {
    shards_.push_back(std::make_unique<Shard>());
  }
}

PictureCache::Shard& PictureCache::shardOf(std::string_view key) {
  return *shards_[std::hash<std::string_view>{}(key) % shards_.size()];
}

PictureCache::Bytes PictureCache::Find(std::string_view key) {
  Shard& shard = shardOf(key);
  const std::lock_guard lock(shard.mutex);
  const auto found = shard.index.find(key);
  if (found == shard.index.end()) {
    return nullptr;
  }
  shard.order.splice(shard.order.begin(), shard.order, found->second);
  return found->second->bytes;
}

void PictureCache::Insert(std::string_view key, Bytes bytes) {
  if (bytes == nullptr || EntryCost(key.size(), bytes->capacity()) > shardCapacity_) {
    return;
  }
  Shard& shard = shardOf(key);
  const std::lock_guard lock(shard.mutex);
  // The entry first, so that the index is searched once: its key must view
  // the entry's own copy.
  shard.order.push_front({std::string(key), std::move(bytes)});
  if (!shard.index.emplace(shard.order.front().key, shard.order.begin()).second) {
    shard.order.pop_front();  // drawn twice at once: the pictures are the same
    return;
  }
  shard.bytes += costOf(shard.order.front());
  while (shard.bytes > shardCapacity_) {
    const Entry& last = shard.order.back();
    shard.bytes -= costOf(last);
    shard.index.erase(last.key);
    shard.order.pop_back();
  }
}

std::size_t PictureCache::BytesHeld() const {
  std::size_t total = 0;
  for (const auto& shard : shards_) {
    const std::lock_guard lock(shard->mutex);
    total += shard->bytes;
  }
  return total;
}

std::size_t PictureCache::Entries() const {
  std::size_t total = 0;
  for (const auto& shard : shards_) {
    const std::lock_guard lock(shard->mutex);
    total += shard->index.size();
  }
  return total;
}

}  // namespace visagen::server
