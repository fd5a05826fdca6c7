/*
 * Tests how trend samples are reduced to one minimum and one maximum per time bucket, and how
 * those buckets are merged into an SQLite store. Chunks are built in memory with chunk(), handed
 * as a list to import_decoded_chunks, and the tables are read back as pipe-joined text. The
 * accumulator is checked against brute_force, a slow second reckoning of the same rule. Of equal
 * extremes the first one added wins, so the order of samples and of list elements is part of what
 * is tested.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "trend/chunk_import.hpp"
#include "unit/trend/chunk_encoder.hpp"
#include "unit/trend/store_fixture.hpp"

namespace corvane::trend {
namespace {

using testing::DeviceStoreFixture;

struct Sample {
  std::int64_t timestamp_ms;
  double value;
};

// Builds a chunk as if already downloaded and decoded, with no file behind it. The start is
// independent of the sample times, and the end lies one hour (3'600'000 ms) after it. Size and
// sha256 can be set because they form the fingerprint that decides on a repeated import.
DecodedDeviceChunk chunk(std::string path, std::uint16_t topic, std::vector<Sample> samples,
                         std::int64_t size = 100, std::optional<std::string> sha256 = std::nullopt,
                         std::int64_t bucket_ms = 1000, std::int64_t start = 0) {
  RollupAccumulator rollup("Topic " + std::to_string(topic), bucket_ms);
  for (const auto& s : samples) rollup.add(s.timestamp_ms, s.value);
  return {"unit-a", path,  "/downloads/" + path, std::move(sha256), start, start + 3'600'000,
          size,     topic, std::move(rollup)};
}

std::vector<DecodedDeviceChunk> list(DecodedDeviceChunk a) {
  std::vector<DecodedDeviceChunk> out;
  out.push_back(std::move(a));
  return out;
}

std::vector<DecodedDeviceChunk> list(DecodedDeviceChunk a, DecodedDeviceChunk b) {
  auto out = list(std::move(a));
  out.push_back(std::move(b));
  return out;
}

// The extremes per bucket, found the slow way: each sample against all others in its bucket.
std::map<std::int64_t, RollupBucket> brute_force(const std::vector<Sample>& samples,
                                                 std::int64_t width) {
  std::map<std::int64_t, RollupBucket> out;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (!std::isfinite(samples[i].value)) continue;
    const std::int64_t bucket = samples[i].timestamp_ms / width;
    bool first_min = true, first_max = true;
    // For the values 2, 5, 2 in one bucket, the first 2 keeps first_min and 5 keeps first_max. The
    // last 2 loses both, as an equal value stands before it and a larger one exists. Each bucket
    // so gets exactly one sample for each extreme.
    for (std::size_t j = 0; j < samples.size(); ++j) {
      if (!std::isfinite(samples[j].value) || samples[j].timestamp_ms / width != bucket) continue;
      const double a = samples[i].value, b = samples[j].value;
      // i is the minimum when nothing is smaller and nothing before it is equal.
      if (b < a || (j < i && b == a)) first_min = false;
      if (b > a || (j < i && b == a)) first_max = false;
    }
    auto& slot = out.try_emplace(bucket).first->second;
    if (first_min)
      slot.min_timestamp_ms = samples[i].timestamp_ms, slot.min_value = samples[i].value;
    if (first_max)
      slot.max_timestamp_ms = samples[i].timestamp_ms, slot.max_value = samples[i].value;
  }
  return out;
}

std::vector<Sample> random_samples(std::mt19937& random, std::size_t count) {
  std::vector<Sample> samples;
  // Times reach below zero so that the division is tested on both sides of it. At a width of
  // 60'000 the range gives only buckets 0 to 3.
  std::uniform_int_distribution<std::int64_t> when(-50'000, 200'000);
  // Few distinct values, so that ties are common.
  std::uniform_int_distribution<int> level(-3, 3);
  for (std::size_t i = 0; i < count; ++i) {
    // Halves from -1.5 to 1.5 are exact both as doubles and in one decimal, so comparing them as
    // '%.1f' text loses nothing.
    double value = level(random) * 0.5;
    // Roughly one sample in 40 turns into NaN and one in 60 into minus infinity, which would win
    // its bucket's minimum if it were let in.
    if (random() % 40 == 0) value = std::numeric_limits<double>::quiet_NaN();
    if (random() % 60 == 0) value = -std::numeric_limits<double>::infinity();
    samples.push_back({when(random), value});
  }
  return samples;
}

TEST(RollupAccumulator, MatchesTheBruteForceReference) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    // Each width gets ten of the 40 rounds. At 60'000 ms the 300 samples share at most four
    // buckets, so ties abound.
    const std::int64_t width = std::vector<std::int64_t>{1, 7, 1000, 60'000}[round % 4];
    const auto samples = random_samples(random, 300);
    RollupAccumulator rollup("t", width);
    for (const auto& s : samples) rollup.add(s.timestamp_ms, s.value);
    const auto expected = brute_force(samples, width);
    ASSERT_EQ(rollup.buckets().size(), expected.size());
    std::uint64_t finite = 0;
    for (const auto& s : samples) finite += std::isfinite(s.value) ? 1 : 0;
    EXPECT_EQ(rollup.point_count(), finite);
    for (const auto& [bucket, want] : expected) {
      const auto& got = rollup.buckets().at(bucket);
      // The timestamps tell which of several equal values was kept; the values alone could not.
      EXPECT_EQ(got.min_timestamp_ms, want.min_timestamp_ms) << bucket;
      EXPECT_EQ(got.min_value, want.min_value) << bucket;
      EXPECT_EQ(got.max_timestamp_ms, want.max_timestamp_ms) << bucket;
      EXPECT_EQ(got.max_value, want.max_value) << bucket;
    }
  }
}

TEST(RollupAccumulator, BucketsAndWidths) {
  RollupAccumulator rollup("t", 1000);
  for (const auto& [ts, v] : std::vector<Sample>{{1000, 5}, {1500, 5}, {1999, 7}, {2000, 1}}) {
    rollup.add(ts, v);
  }
  ASSERT_EQ(rollup.buckets().size(), 2u);
  const auto& one = rollup.buckets().at(1);
  EXPECT_EQ(one.min_timestamp_ms, 1000);  // the first of equal minima stays
  EXPECT_EQ(one.max_timestamp_ms, 1999);
  EXPECT_EQ(rollup.buckets().at(2).min_value, 1);
  // Truncation towards zero: -999 ms falls in bucket 0 with 500 ms.
  RollupAccumulator negative("t", 1000);
  negative.add(-999, 1);
  negative.add(500, 2);
  EXPECT_EQ(negative.buckets().size(), 1u);
  // A width of zero or less is raised to 1, which keeps the bucket division from dividing by zero.
  for (std::int64_t width : {0, -5}) EXPECT_EQ(RollupAccumulator("t", width).bucket_ms(), 1);
}

TEST(ChunkImport, StoresRowsNamesAndMergedBuckets) {
  DeviceStoreFixture f;
  std::mt19937 random(11);
  const auto first = random_samples(random, 200);
  const auto second = random_samples(random, 200);
  // The list runs against path order, b before a, so sorting by path would turn ties between the
  // chunks the other way.
  auto imported = import_decoded_chunks(
      f.store(), 1000, list(chunk("d/3_b.bin", 3, second, 50), chunk("d/3_a.bin", 3, first, 40)));
  ASSERT_TRUE(imported) << imported.error();
  std::uint64_t finite = 0;
  for (const auto* samples : {&first, &second}) {
    for (const auto& s : *samples) finite += std::isfinite(s.value) ? 1 : 0;
  }
  EXPECT_EQ(*imported, finite);

  // Both chunks have the same start, so the caller's order stands: the later list element's
  // equal extremes lose to the earlier one's, as with all its samples first.
  auto all = second;
  all.insert(all.end(), first.begin(), first.end());
  std::vector<std::string> expected;
  for (const auto& [bucket, b] : brute_force(all, 1000)) {
    expected.push_back(fmt::format("3|{}|{}|{:.1f}|{}|{:.1f}", bucket, b.min_timestamp_ms,
                                   b.min_value, b.max_timestamp_ms, b.max_value));
  }
  EXPECT_EQ(
      f.rows("SELECT topic_id, bucket, min_timestamp_ms, printf('%.1f', min_value),"
             " max_timestamp_ms, printf('%.1f', max_value) FROM trend_rollup ORDER BY bucket"),
      expected);
  EXPECT_EQ(f.rows("SELECT * FROM topic_catalog"), std::vector<std::string>{"3|Topic 3"});
  EXPECT_EQ(f.rows("SELECT * FROM rollup_meta"), std::vector<std::string>{"1|1000"});
  EXPECT_EQ(f.rows("SELECT chunk_path, size_bytes, sha256, local_path FROM imported_trend_chunks"
                   " ORDER BY chunk_path"),
            (std::vector<std::string>{"d/3_a.bin|40|null|/downloads/d/3_a.bin",
                                      "d/3_b.bin|50|null|/downloads/d/3_b.bin"}));

  // The same chunks again change nothing and count nothing.
  const auto before = f.rows("SELECT * FROM trend_rollup ORDER BY bucket");
  // -100 would be the new minimum of bucket 0, so unchanged rows show that the chunk was passed
  // over: path and size 40 match the stored record and neither side has a hash.
  auto again = import_decoded_chunks(f.store(), 1000, list(chunk("d/3_a.bin", 3, {{1, -100}}, 40)));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(f.rows("SELECT * FROM trend_rollup ORDER BY bucket"), before);
}

TEST(ChunkImport, FingerprintDecidesWhetherAChunkIsImportedAgain) {
  // When both sides have a hash it alone decides: 'aa' with size 10 and then 11 is skipped, 'bb'
  // at an equal size is imported. With no stored hash the size decides: 10 against 10 is skipped
  // even though the new chunk brings a hash, and 10 against 12 is imported.
  const struct {
    const char* what;
    std::int64_t stored_size;
    std::optional<std::string> stored_sha;
    std::int64_t new_size;
    std::optional<std::string> new_sha;
    bool imported;
  } cases[] = {
      {"same sha, other size", 10, "aa", 11, "aa", false},
      {"other sha, same size", 10, "aa", 10, "bb", true},
      {"no stored sha, same size", 10, std::nullopt, 10, "bb", false},
      {"no sha, other size", 10, std::nullopt, 12, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceStoreFixture f;
    ASSERT_TRUE(import_decoded_chunks(
        f.store(), 1000,
        list(chunk("d/1.bin", 1, {{500, 2.0}}, c.stored_size, c.stored_sha, 1000, 0))));
    // A newer version of the chunk with a lower minimum and a later start.
    auto count = import_decoded_chunks(
        f.store(), 1000, list(chunk("d/1.bin", 1, {{600, 1.0}}, c.new_size, c.new_sha, 1000, 777)));
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, c.imported ? 1u : 0u);
    EXPECT_EQ(f.rows("SELECT min_value FROM trend_rollup"),
              std::vector<std::string>{c.imported ? "1.0" : "2.0"});
    // The first recorded start stays; the size follows the latest import.
    EXPECT_EQ(
        f.rows("SELECT start_epoch_ms, size_bytes FROM imported_trend_chunks"),
        std::vector<std::string>{"0|" + std::to_string(c.imported ? c.new_size : c.stored_size)});
  }
}

TEST(ChunkImport, RepeatedPathInOneImportMeetsTheRowJustWritten) {
  DeviceStoreFixture f;
  // The second element has the path and size that the first has just recorded, so it is skipped:
  // one point is counted, and 9 does not become the maximum.
  auto same = import_decoded_chunks(
      f.store(), 1000, list(chunk("d/1.bin", 1, {{1, 5}}, 10), chunk("d/1.bin", 1, {{2, 9}}, 10)));
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, 1u);
  EXPECT_EQ(f.rows("SELECT max_value FROM trend_rollup"), std::vector<std::string>{"5.0"});
  // Size 11 differs from the recorded 10, so both are imported. The points of the earlier version
  // stay in the bucket, giving minimum 5 and maximum 9.
  auto grown = import_decoded_chunks(
      f.store(), 1000, list(chunk("d/2.bin", 2, {{1, 5}}, 10), chunk("d/2.bin", 2, {{2, 9}}, 11)));
  ASSERT_TRUE(grown);
  EXPECT_EQ(*grown, 2u);
  EXPECT_EQ(f.rows("SELECT min_value, max_value FROM trend_rollup WHERE topic_id = 2"),
            std::vector<std::string>{"5.0|9.0"});
}

TEST(ChunkImport, MergingKeepsTheEarlierOfEqualExtremes) {
  DeviceStoreFixture f;
  ASSERT_TRUE(import_decoded_chunks(f.store(), 1000,
                                    list(chunk("a", 1, {{10'000, 3.0}, {10'100, 4.0}}, 1))));
  ASSERT_TRUE(import_decoded_chunks(f.store(), 1000,
                                    list(chunk("b", 1, {{10'400, 3.0}, {10'500, 4.0}}, 1))));
  EXPECT_EQ(f.rows("SELECT min_timestamp_ms, min_value, max_timestamp_ms FROM trend_rollup"),
            std::vector<std::string>{"10000|3.0|10100"});
  // Only a strictly lower value displaces the stored minimum, and it brings its own timestamp: 2.5
  // at 10'900 replaces 3.0 at 10'000.
  ASSERT_TRUE(import_decoded_chunks(f.store(), 1000, list(chunk("c", 1, {{10'900, 2.5}}, 1))));
  EXPECT_EQ(f.rows("SELECT min_timestamp_ms, min_value FROM trend_rollup"),
            std::vector<std::string>{"10900|2.5"});
}

TEST(ChunkImport, ChunkWithoutValuesCountsAsImportedButAddsNothing) {
  DeviceStoreFixture f;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN samples are passed over, so they never reach the store's NOT NULL columns.
  auto count = import_decoded_chunks(
      f.store(), 1000, list(chunk("empty", 4, {}), chunk("nan", 5, {{1, nan}, {2, nan}})));
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 0u);
  // Both paths are recorded even with no points, while topics 4 and 5 get neither a name nor a
  // bucket row.
  EXPECT_EQ(f.rows("SELECT chunk_path FROM imported_trend_chunks ORDER BY 1"),
            (std::vector<std::string>{"empty", "nan"}));
  EXPECT_TRUE(f.rows("SELECT * FROM topic_catalog").empty());
  EXPECT_TRUE(f.rows("SELECT * FROM trend_rollup").empty());
  auto mixed = import_decoded_chunks(f.store(), 1000, list(chunk("mixed", 6, {{1, nan}, {2, 4}})));
  ASSERT_TRUE(mixed) << mixed.error();
  EXPECT_EQ(*mixed, 1u);
  EXPECT_EQ(f.rows("SELECT min_value, max_value FROM trend_rollup"),
            std::vector<std::string>{"4.0|4.0"});
}

TEST(ChunkImport, StoredWidthAndTopicNameStay) {
  DeviceStoreFixture f;
  ASSERT_TRUE(import_decoded_chunks(f.store(), 250, list(chunk("a", 1, {{1, 1}}))));
  // chunk() names the topic after its number, so the rollup is replaced to give topic 1 a second
  // name and another width.
  auto renamed = chunk("b", 1, {{2, 2}});
  renamed.rollup = RollupAccumulator("Other name", 500);
  renamed.rollup.add(2, 2);
  ASSERT_TRUE(import_decoded_chunks(f.store(), 500, list(std::move(renamed))));
  // The first import fixed the width at 250, and the 500 asked for later does not change it.
  // Bucket numbers mean nothing without one width: bucket 2 starts at 500 ms under the first and
  // at 1000 ms under the second.
  EXPECT_EQ(f.rows("SELECT bucket_ms FROM rollup_meta"), std::vector<std::string>{"250"});
  EXPECT_EQ(f.rows("SELECT topic_name FROM topic_catalog"), std::vector<std::string>{"Topic 1"});
  EXPECT_EQ(read_rollup_bucket(f.store(), 0, 86'400'000).value_or(0), 250);
}

TEST(ChunkImport, AFailureLeavesNothingOfTheSelectionButTheWidth) {
  DeviceStoreFixture f;
  // RAISE(ABORT) undoes just the failing statement. The rows of chunk a are gone only if the
  // import rolls back its whole transaction, which the empty tables below show.
  f.exec(
      "CREATE TRIGGER refuse_topic_9 BEFORE INSERT ON trend_rollup WHEN NEW.topic_id = 9"
      " BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  auto result = import_decoded_chunks(f.store(), 1000,
                                      list(chunk("a", 1, {{1, 1}}), chunk("b", 9, {{1, 1}})));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to upsert rollup sample: refused by test");
  EXPECT_TRUE(f.rows("SELECT * FROM imported_trend_chunks").empty());
  EXPECT_TRUE(f.rows("SELECT * FROM topic_catalog").empty());
  EXPECT_TRUE(f.rows("SELECT * FROM trend_rollup").empty());
  // The width row survives, so it is settled apart from the work that is rolled back.
  EXPECT_EQ(f.rows("SELECT * FROM rollup_meta"), std::vector<std::string>{"1|1000"});
}

TEST(ChunkImport, AnUnreadableStoredFingerprintFailsTheImport) {
  DeviceStoreFixture f;
  // 'big' does not read as a number, so SQLite keeps it as TEXT, and reading it as an integer
  // fails. The import has to report that instead of taking the chunk for a new one.
  f.exec(
      "INSERT INTO imported_trend_chunks VALUES"
      " ('unit-a', 'd/1.bin', 1, 0, 10, 'big', NULL, '/x/1.bin');");
  auto result = import_decoded_chunks(f.store(), 1000, list(chunk("d/1.bin", 1, {{500, 2.0}})));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("Failed to read chunk fingerprint: Invalid column type TEXT", 0),
            0u)
      << result.error();
  EXPECT_TRUE(f.rows("SELECT * FROM trend_rollup").empty());
}

TEST(ChunkImport, EmptySelectionDoesNotTouchTheStore) {
  DeviceStoreFixture f;
  // Opening a database to write here would leave a file behind, so its absence shows that an empty
  // list returns before that.
  const DeviceTrendStore absent{f.dir() / "absent.sqlite"};
  auto count = import_decoded_chunks(absent, 1000, {});
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0u);
  EXPECT_FALSE(std::filesystem::exists(absent.path));
}

TEST(ChunkImport, DecodedPointsFeedTheRollupByStatus) {
  using testing::ChunkEncoder;
  const auto bytes = ChunkEncoder()
                         .header(0, 8, 1000, 0)
                         .sparse_value(0, 2.5f)
                         .sparse_status(10, 2)
                         .sparse_status(20, 5)
                         .sparse_value(30, -1.0f)
                         .bytes();
  auto decoded = decode_qdrm_chunk("c.bin", bytes);
  ASSERT_TRUE(decoded);
  RollupAccumulator rollup("t", 1000);
  add_chunk_points(rollup, *decoded);
  // The two status records add no points. A stray 0 would lie between -1.0 and 2.5 and shift
  // neither extreme, so the count is what would show it.
  EXPECT_EQ(rollup.point_count(), 2u);
  EXPECT_EQ(rollup.buckets().at(1).min_value, -1.0);
  EXPECT_EQ(rollup.buckets().at(1).max_value, 2.5);
}

}  // namespace
}  // namespace corvane::trend
