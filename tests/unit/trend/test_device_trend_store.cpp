/*
 * Pins down how the device trend store, an SQLite file, is created, emptied, opened and read.
 * Tests that need a file take a DeviceStoreFixture, plant rows in it with raw SQL, and then call
 * the store's functions on the same path. Failures are matched by the start of their text, because
 * the rest comes from SQLite or the system. Bucket widths, fingerprints and epoch texts run
 * through case tables.
 */
#include <gtest/gtest.h>

#include <limits>

#include "trend/csv_timestamp.hpp"
#include "trend/device_trend_store.hpp"
#include "unit/trend/store_fixture.hpp"

namespace corvane::trend {
namespace {

using testing::DeviceStoreFixture;

constexpr char k_tables[] = "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name";

TEST(DeviceTrendStore, SetUpEmptiesTheStoreAndDropsOlderTables) {
  DeviceStoreFixture f;
  // One table outside the store's own four, and a row in each of two that belong to it, so that
  // dropping and emptying are both seen.
  f.exec(
      "CREATE TABLE trend_events (x);"
      "INSERT INTO topic_catalog VALUES (1, 'Supply air');"
      "INSERT INTO rollup_meta VALUES (1, 250);");
  auto store = init_device_trend_schema(f.path());
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(store->path, f.path());
  EXPECT_EQ(f.rows(k_tables), (std::vector<std::string>{"imported_trend_chunks", "rollup_meta",
                                                        "topic_catalog", "trend_rollup"}));
  EXPECT_TRUE(f.rows("SELECT * FROM topic_catalog").empty());
  EXPECT_TRUE(f.rows("SELECT * FROM rollup_meta").empty());
  // Set up for speed: the journal lives in memory and nothing is synced.
  auto db = open_device_store_connection(f.path());
  ASSERT_TRUE(db);
  // Both settings belong to a connection, not to the file, so they are read from one that
  // open_device_store_connection made.
  EXPECT_EQ(db->pragma("journal_mode")->value_or(""), "memory");
  EXPECT_EQ(db->pragma("synchronous")->value_or(""), "0");
}

TEST(DeviceTrendStore, ResetReplacesTheFileWithAnEmptyStore) {
  DeviceStoreFixture f;
  f.exec("INSERT INTO topic_catalog VALUES (1, 'Supply air');");
  ASSERT_TRUE(reset_device_trend_store(f.store()));
  EXPECT_TRUE(f.rows("SELECT * FROM topic_catalog").empty());

  // With no file to delete, a reset must still succeed and build the four tables.
  std::filesystem::remove(f.path());
  ASSERT_TRUE(reset_device_trend_store(f.store()));
  EXPECT_EQ(f.rows(k_tables).size(), 4u);

  // A folder where the file should be cannot be deleted as a file.
  const DeviceTrendStore blocked{f.dir() / "blocked"};
  // The child keeps the folder non-empty; std::filesystem::remove would delete an empty one.
  std::filesystem::create_directories(blocked.path / "inside");
  auto reset = reset_device_trend_store(blocked);
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().rfind("Failed to delete device trend store: ", 0), 0u) << reset.error();
}

TEST(DeviceTrendStore, OpeningFailsWithItsOwnText) {
  DeviceStoreFixture f;
  auto db = open_device_store_connection(f.dir() / "missing" / "device_trend.sqlite");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().rfind("Failed to open device trend store: ", 0), 0u) << db.error();
  // The failed open keeps its own prefix here, not the one read_chunk_cache gives to unreadable
  // rows.
  auto cache = read_chunk_cache({f.dir() / "missing" / "x.sqlite"}, "dev");
  ASSERT_FALSE(cache);
  EXPECT_EQ(cache.error().rfind("Failed to open device trend store: ", 0), 0u);
}

TEST(DeviceTrendStore, BucketWidthOfANewStore) {
  // The width is the span divided by 6000, rounded up, and at least 1000. 6,000,001 / 6000 is just
  // over 1000, so 1001; an hour gives 600 and is raised to 1000. The last case spans 2^64 - 1 ms,
  // which a signed 64-bit subtraction cannot hold.
  const struct {
    std::int64_t start, end, width;
  } cases[] = {
      {0, 0, 1000},
      {5000, 1000, 1000},  // end before start
      {0, 3'600'000, 1000},
      {0, 6'000'001, 1001},
      {0, 9'000'000, 1500},
      {0, 86'400'000, 14'400},
      {0, 7 * 86'400'000LL, 100'800},
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
       3'074'457'345'618'259},
  };
  DeviceStoreFixture f;
  for (const auto& c : cases) {
    EXPECT_EQ(rollup_bucket_for_span(c.start, c.end), c.width) << c.start << ".." << c.end;
    auto read = read_rollup_bucket(f.store(), c.start, c.end);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, c.width);
  }
  EXPECT_TRUE(f.rows("SELECT * FROM rollup_meta").empty()) << "reading writes nothing";
  // A stored width wins over the span: a day alone would give 14,400, yet 250 comes back.
  f.exec("INSERT INTO rollup_meta VALUES (1, 250);");
  EXPECT_EQ(read_rollup_bucket(f.store(), 0, 86'400'000).value_or(0), 250);
}

TEST(DeviceTrendStore, ChunkCacheAndOtherDeviceCheck) {
  DeviceStoreFixture f;
  EXPECT_TRUE(read_chunk_cache(f.store(), "unit-a")->empty());
  EXPECT_FALSE(*other_device_chunk_check(f.store(), "unit-a"));
  f.exec(
      "INSERT INTO imported_trend_chunks VALUES"
      " ('unit-a', 'd/1.bin', 1, 0, 10, 100, 'abc', '/x/1.bin'),"
      " ('unit-a', 'd/2.bin.zst', 2, 0, 10, 7, NULL, '/x/2.bin.zst');");
  auto cache = read_chunk_cache(f.store(), "unit-a");
  ASSERT_TRUE(cache);
  ASSERT_EQ(cache->size(), 2u);
  EXPECT_EQ(cache->at("d/1.bin").size_bytes, 100);
  EXPECT_EQ(cache->at("d/1.bin").sha256, "abc");
  EXPECT_EQ(cache->at("d/2.bin.zst").sha256, std::nullopt);
  EXPECT_TRUE(read_chunk_cache(f.store(), "unit-b")->empty());
  EXPECT_FALSE(*other_device_chunk_check(f.store(), "unit-a"));
  // The stored chunks are all unit-a's, so the same rows that are harmless for unit-a count as
  // another device's for unit-b.
  EXPECT_TRUE(*other_device_chunk_check(f.store(), "unit-b"));

  // A size that is no number makes the whole cache unreadable, not a size of 0.
  f.exec(
      "INSERT INTO imported_trend_chunks VALUES ('unit-a', 'd/3.bin', 3, 0, 10, 'big', NULL,"
      " '/x/3.bin');");
  // SQLite keeps 'big' as TEXT even in an INTEGER column, since it cannot be converted. The two
  // good rows do not save the read.
  auto broken = read_chunk_cache(f.store(), "unit-a");
  ASSERT_FALSE(broken);
  EXPECT_EQ(
      broken.error().rfind("Failed to read imported chunk cache: Invalid column type TEXT", 0), 0u)
      << broken.error();
}

TEST(DeviceTrendStore, FingerprintsMatchBySha256ElseBySize) {
  // Digests decide when both sides have one; if either is missing, the sizes do.
  const struct {
    ChunkFingerprint stored, fresh;
    bool match;
  } cases[] = {
      {{10, "aa"}, {10, "aa"}, true},
      {{10, "aa"}, {99, "aa"}, true},   // equal digests: sizes not compared
      {{10, "aa"}, {10, "AA"}, false},  // byte for byte
      {{10, std::nullopt}, {10, "bb"}, true},
      {{10, "aa"}, {10, std::nullopt}, true},
      {{10, std::nullopt}, {11, std::nullopt}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(fingerprints_match(c.stored, c.fresh), c.match);
}

TEST(DeviceTrendStore, EpochMillisecondTexts) {
  // Times are floored to the second, so -1 falls in the second before the epoch, not on it. The
  // int64 limits fall back to the epoch text.
  const struct {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01 00:00:00"},
      {-1, "1969-12-31 23:59:59"},
      {1999, "1970-01-01 00:00:01"},
      {1'700'000'000'123, "2023-11-14 22:13:20"},
      {253'402'300'800'000, "+10000-01-01 00:00:00"},
      {std::numeric_limits<std::int64_t>::max(), "1970-01-01 00:00:00"},
      {std::numeric_limits<std::int64_t>::min(), "1970-01-01 00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_epoch_ms(c.ms), c.text) << c.ms;
}

}  // namespace
}  // namespace corvane::trend
