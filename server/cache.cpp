#include "server/cache.hpp"

#include <algorithm>
#include <functional>

namespace visagen::server {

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
  if (bytes == nullptr || key.size() + bytes->size() + kEntryOverhead > shardCapacity_) {
    return;
  }
  Shard& shard = shardOf(key);
  const std::lock_guard lock(shard.mutex);
  if (shard.index.contains(key)) {
    return;  // drawn twice at once: the pictures are the same
  }
  shard.order.push_front({std::string(key), std::move(bytes)});
  shard.index.emplace(shard.order.front().key, shard.order.begin());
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
