#include "server/cache.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <latch>
#include <set>
#include <thread>

#include "server/access_log.hpp"
#include "server/metrics.hpp"
#include "server/render_pool.hpp"

namespace visagen::server {
namespace {

PictureCache::Bytes bytesOf(std::size_t size) { return std::make_shared<const std::vector<std::uint8_t>>(size, 7); }

TEST(PictureCache, KeepsWithinItsBytesAndDropsTheLeastRecentlyUsed) {
  // One shard of room for three entries of 1000 bytes and a short key.
  const std::size_t entry = PictureCache::EntryCost(1, 1000);
  PictureCache cache(3 * entry, 1);
  cache.Insert("a", bytesOf(1000));
  cache.Insert("b", bytesOf(1000));
  cache.Insert("c", bytesOf(1000));
  ASSERT_NE(cache.Find("a"), nullptr);  // a is now the most recent
  cache.Insert("d", bytesOf(1000));
  EXPECT_EQ(cache.Find("b"), nullptr);
  EXPECT_NE(cache.Find("a"), nullptr);
  EXPECT_NE(cache.Find("c"), nullptr);
  EXPECT_NE(cache.Find("d"), nullptr);
  EXPECT_EQ(cache.Entries(), 3U);
  EXPECT_EQ(cache.BytesHeld(), 3 * entry);
  cache.Insert("huge", bytesOf(4 * entry));  // more than the whole cache: not kept, nothing dropped
  EXPECT_EQ(cache.Find("huge"), nullptr);
  EXPECT_EQ(cache.Entries(), 3U);
  PictureCache off(0);
  off.Insert("a", bytesOf(1));
  EXPECT_EQ(off.Find("a"), nullptr);
}

TEST(PictureCache, EvictsAsManyEntriesAsOneInsertTakes) {
  const std::size_t small = PictureCache::EntryCost(2, 100);
  PictureCache cache(10 * small, 1);
  for (const char* key : {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9"}) {
    cache.Insert(key, bytesOf(100));
  }
  ASSERT_EQ(cache.Entries(), 10U);
  // Room for this one takes the place of about half of the others.
  cache.Insert("big", bytesOf(5 * small));
  EXPECT_NE(cache.Find("big"), nullptr);
  EXPECT_LE(cache.BytesHeld(), 10 * small);
  EXPECT_LT(cache.Entries(), 6U);
  EXPECT_NE(cache.Find("k9"), nullptr);  // the most recent of the small ones stays
  EXPECT_EQ(cache.Find("k0"), nullptr);
}

TEST(PictureCache, KeepsOneEntryForAKeyInsertedTwice) {
  const std::size_t entry = PictureCache::EntryCost(1, 100);
  PictureCache cache(3 * entry, 1);
  const PictureCache::Bytes first = bytesOf(100);
  cache.Insert("a", first);
  cache.Insert("a", bytesOf(100));  // drawn twice at once
  EXPECT_EQ(cache.Entries(), 1U);
  EXPECT_EQ(cache.BytesHeld(), entry);
  EXPECT_EQ(cache.Find("a"), first);
  // The list and the index still agree when the entry is pushed out.
  for (const char* key : {"b", "c", "d", "e"}) {
    cache.Insert(key, bytesOf(100));
  }
  EXPECT_EQ(cache.Find("a"), nullptr);
  EXPECT_EQ(cache.Entries(), 3U);
  EXPECT_EQ(cache.BytesHeld(), 3 * entry);
}

// What the cache counts against what the heap gave out for its entries
// (glibc's books: the sanitizers' allocator keeps its own).
#if !VISAGEN_SANITIZED
TEST(PictureCache, CountsWhatItsEntriesTakeFromTheHeap) {
  const auto heapInUse = [] {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  // Keys as the service forms them, and pictures the size of small PNGs.
  std::vector<std::string> keys;
  for (int i = 0; i < 2000; ++i) {
    keys.push_back("v1 png 32 background=- hues=- saturation=0.5 lightness=0.4,0.8 padding=0.08\nuser" +
                   std::to_string(i));
  }
  const std::size_t before = heapInUse();
  PictureCache cache(std::size_t{1} << 30, 1);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    cache.Insert(keys[i], bytesOf(150 + i % 300));
  }
  ASSERT_EQ(cache.Entries(), keys.size());
  const auto counted = static_cast<double>(cache.BytesHeld());
  const auto taken = static_cast<double>(heapInUse() - before);
  // Counted within 10 % of what it took, and never far below it.
  EXPECT_GE(counted, 0.95 * taken);
  EXPECT_LE(counted, 1.10 * taken);
  RecordProperty("bytes_per_entry_counted", std::to_string(counted / 2000));
  RecordProperty("bytes_per_entry_taken", std::to_string(taken / 2000));
}
#endif

TEST(PictureCache, StaysBoundedUnderThreads) {
  PictureCache cache(64 * 1024);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string key = std::to_string(t) + ":" + std::to_string(i % 300);
        if (cache.Find(key) == nullptr) {
          cache.Insert(key, bytesOf(300));
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_LE(cache.BytesHeld(), 64U * 1024);
  EXPECT_GT(cache.Entries(), 0U);
}

TEST(RenderPool, RefusesOnceEveryThreadIsBusyAndTheQueueFull) {
  std::latch release(1);
  std::atomic<int> ran{0};
  std::latch started(2);
  RenderPool pool(2, 3, nullptr);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pool.TrySubmit([&] {
      started.count_down();
      release.wait();
      ++ran;
    }));
  }
  started.wait();  // both threads are taken
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(pool.TrySubmit([&] { ++ran; }));
  }
  EXPECT_EQ(pool.Depth(), 3U);
  EXPECT_FALSE(pool.TrySubmit([&] { ++ran; }));
  release.count_down();
  pool.Stop();  // runs what was queued
  EXPECT_EQ(ran.load(), 5);
  EXPECT_FALSE(pool.TrySubmit([] {}));
}

TEST(Metrics, AddUpTheShardsOfEveryThread) {
  Metrics metrics(3);
  std::thread a([&] {
    metrics.BindThread(1);
    metrics.CountRequest(200, FormatLabel::svg, 0.0002);
    metrics.CountRefusal(RefusalReason::queueFull);
    metrics.CountOverLimitArrival();
    metrics.CountOverLimit(OverLimitOutcome::probe);
  });
  std::thread b([&] {
    metrics.BindThread(2);
    metrics.CountRequest(200, FormatLabel::svg, 3.0);
    metrics.CountCacheLookup(true);
    metrics.CountOverLimitArrival();
    metrics.CountOverLimit(OverLimitOutcome::probe);
  });
  a.join();
  b.join();
  metrics.CountRequest(503, FormatLabel::png, 0.01);  // unbound: shard 0
  const std::string text = metrics.Exposition({});
  EXPECT_NE(text.find("visagen_http_requests_total{status=\"200\",format=\"svg\"} 2\n"), std::string::npos);
  EXPECT_NE(text.find("visagen_http_requests_total{status=\"503\",format=\"png\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("visagen_http_request_duration_seconds_bucket{format=\"svg\",le=\"0.00025\"} 1\n"),
            std::string::npos);
  EXPECT_NE(text.find("visagen_http_request_duration_seconds_bucket{format=\"svg\",le=\"2.5\"} 1\n"),
            std::string::npos);
  EXPECT_NE(text.find("visagen_http_request_duration_seconds_bucket{format=\"svg\",le=\"+Inf\"} 2\n"),
            std::string::npos);
  EXPECT_NE(text.find("visagen_refusals_total{reason=\"queue_full\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("visagen_cache_lookups_total{result=\"hit\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("visagen_over_limit_connections_total 2\n"), std::string::npos);
  EXPECT_NE(text.find("visagen_over_limit_outcomes_total{outcome=\"probe\"} 2\n"), std::string::npos);
  EXPECT_NE(text.find("visagen_over_limit_outcomes_total{outcome=\"no_slot\"} 0\n"), std::string::npos);
  EXPECT_NE(text.find("visagen_build_info{version=\""), std::string::npos);
}

TEST(AccessLog, WritesAKeyedDigestUnlessTheValuesAreAsked) {
  Picture picture;
  picture.value = "alice@example.com\n\"\xFF";
  picture.format = Format::png;
  picture.size = 64;
  LogEntry entry;
  entry.remote = "127.0.0.1";
  entry.method = Method::get;
  entry.route = Route::picture;
  entry.picture = &picture;
  entry.status = 200;
  entry.bodyBytes = 312;
  entry.seconds = 0.0015;
  entry.cache = "hit";
  const std::string key(32, 'k');
  const std::string hidden = FormatLogLine(entry, {false, key}, 1700000000123);
  EXPECT_EQ(hidden,
            "{\"time\":\"2023-11-14T22:13:20.123Z\",\"remote\":\"127.0.0.1\",\"method\":\"GET\",\"route\":\"picture\","
            "\"format\":\"png\",\"size\":64,\"value_hmac\":\"" +
                ValueDigest(key, picture.value) +
                "\",\"status\":200,\"bytes\":312,\"duration_ms\":1.500,\"cache\":\"hit\"}\n");
  EXPECT_EQ(hidden.find("alice"), std::string::npos);
  const std::string shown = FormatLogLine(entry, {true, key}, 1700000000123);
  EXPECT_NE(shown.find(R"("value":"alice%40example.com%0A%22%FF")"), std::string::npos) << shown;
  EXPECT_EQ(JsonEscape("\xE2\x82\xAC\\"), "\xE2\x82\xAC\\\\");
}

TEST(AccessLog, WritesEveryValueInASpellingOfItsOwn) {
  // Values that a JSON reader would take for one text if their bytes were
  // written as they are or escaped as code points.
  const std::vector<std::string> values = {"\xE9", "\xC3\xA9", "%E9",   "%C3%A9", "\\u00e9", "e\xCC\x81",
                                           "a b",  "a+b",      "a%20b", "~-._",   "",        std::string(1, '\0')};
  std::set<std::string> spellings;
  for (const std::string& value : values) {
    const std::string encoded = PercentEncode(value);
    std::string decoded;
    ASSERT_TRUE(PercentDecode(encoded, decoded)) << encoded;
    EXPECT_EQ(decoded, value) << encoded;     // the bytes come back
    EXPECT_EQ(JsonEscape(encoded), encoded);  // plain ASCII in the JSON line
    spellings.insert(encoded);
  }
  EXPECT_EQ(spellings.size(), values.size());
  EXPECT_EQ(PercentEncode("\xE9"), "%E9");
  EXPECT_EQ(PercentEncode("\xC3\xA9"), "%C3%A9");
}

TEST(AccessLog, KeysTheDigestSoThatADictionaryCannotFindTheValue) {
  const std::string a(32, 'a');
  const std::string b(32, 'b');
  EXPECT_EQ(ValueDigest(a, "alice"), ValueDigest(a, "alice"));  // one value, one digest under one key
  EXPECT_NE(ValueDigest(a, "alice"), ValueDigest(b, "alice"));
  EXPECT_NE(ValueDigest(a, "alice"), ValueDigest(a, "alicf"));
  EXPECT_NE(ValueDigest(a, "alice"), ComputeHash("alice").substr(0, 12));  // not the bare SHA-1
  EXPECT_EQ(ValueDigest(a, "alice").size(), 12U);
  // HMAC-SHA256 of RFC 4231's second case: key "Jefe".
  EXPECT_EQ(ValueDigest("Jefe", "what do ya want for nothing?"), "5bdcc146bf60");
  // A new key each time, of its full length.
  const std::string first = RandomLogKey();
  EXPECT_EQ(first.size(), kLogKeyBytes);
  EXPECT_NE(first, RandomLogKey());
}

}  // namespace
}  // namespace visagen::server
