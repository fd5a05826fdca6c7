#include <gtest/gtest.h>

#include <fmt/format.h>

#include "trend/device_graph_query.hpp"
#include "unit/trend/chunk_encoder.hpp"
#include "unit/trend/store_fixture.hpp"

namespace corvane::trend {
namespace {

using testing::ChunkEncoder;

// A store with topics 1 ("Supply") and 2 ("Return") in the catalogue.
class GraphStore : public testing::DeviceStoreFixture {
 public:
  GraphStore() { exec("INSERT INTO topic_catalog VALUES (1, 'Supply'), (2, 'Return');"); }

  void width(std::int64_t bucket_ms) const {
    exec(fmt::format("INSERT INTO rollup_meta VALUES (1, {});", bucket_ms));
  }
  void bucket(int topic, std::int64_t bucket, std::int64_t min_ts, double min_v,
              std::int64_t max_ts, double max_v) const {
    exec(fmt::format("INSERT INTO trend_rollup VALUES ({}, {}, {}, {}, {}, {});", topic, bucket,
                     min_ts, min_v, max_ts, max_v));
  }
  // A cached chunk file of sparse values for `topic` spanning [start, end].
  void cached(int topic, std::int64_t start, std::int64_t end,
              const std::vector<std::pair<std::int64_t, float>>& values,
              const std::string& name) const {
    ChunkEncoder encoder;
    encoder.header(0, static_cast<std::uint16_t>(topic), 0, 0);
    for (const auto& [ts, v] : values) encoder.sparse_value(static_cast<std::uint64_t>(ts), v);
    cached_file(topic, start, end, write_file(name, testing::zstd(encoder.bytes())));
  }
  void cached_file(int topic, std::int64_t start, std::int64_t end,
                   const std::filesystem::path& file) const {
    exec(fmt::format(
        "INSERT INTO imported_trend_chunks VALUES ('unit-a', '{}', {}, {}, {}, 1, NULL, '{}');",
        file.filename().string(), topic, start, end, file.string()));
  }

  DeviceGraphResult query(std::vector<std::string> topics, std::int64_t start, std::int64_t end,
                          std::optional<std::uint64_t> max_points = std::nullopt) const {
    auto result = query_device_graph(path(), topics, start, end, max_points.has_value(),
                                     max_points.value_or(0));
    EXPECT_TRUE(result) << result.error();
    return result ? *result : DeviceGraphResult{};
  }
};

// "ms=value" per point.
std::vector<std::string> points(const DeviceGraphSeries& series) {
  std::vector<std::string> out;
  for (const auto& p : series.data) out.push_back(fmt::format("{}={}", p.timestamp_ms, p.value));
  return out;
}

using Points = std::vector<std::string>;

TEST(DeviceGraphQuery, TopicsOutsideTheCatalogueGetEmptySeries) {
  GraphStore g;
  EXPECT_TRUE(
      query_device_graph(g.dir() / "not-opened" / "x.sqlite", {}, 0, 1, true, 100)->empty());
  for (std::optional<std::uint64_t> budget : {std::optional<std::uint64_t>(), {100}}) {
    auto result = g.query({"Nope", "Also", "Nope"}, 0, 10'000, budget);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result.begin()->first, "Also");  // byte-wise order, one entry per topic
    for (const auto& [topic, series] : result) {
      EXPECT_TRUE(series.data.empty());
      EXPECT_FALSE(series.downsampled);
      EXPECT_EQ(series.original_count, 0u);
    }
  }
  // With a known topic asked for too, the unknown one is marked as cut under a budget.
  g.bucket(1, 1, 1000, 1, 1500, 2);
  auto mixed = g.query({"Nope", "Supply"}, 0, 10'000, 100);
  EXPECT_TRUE(mixed["Nope"].data.empty());
  EXPECT_TRUE(mixed["Nope"].downsampled);
  EXPECT_EQ(mixed["Nope"].original_count, 101u);
}

TEST(DeviceGraphQuery, RawCachedPointsWithoutABudget) {
  GraphStore g;
  // Two overlapping chunks: their common points appear twice, in time order.
  g.cached(1, 0, 10'000, {{1000, 1}, {3000, 3}, {5000, 5}}, "a.bin.zst");
  g.cached(1, 2000, 10'000, {{3000, 3}, {2000, 2}, {20'000, 9}}, "b.bin.zst");
  auto result = g.query({"Supply"}, 1000, 10'000);
  EXPECT_EQ(points(result["Supply"]), (Points{"1000=1", "2000=2", "3000=3", "3000=3", "5000=5"}));
  EXPECT_FALSE(result["Supply"].downsampled);
  EXPECT_EQ(result["Supply"].original_count, 5u);
  EXPECT_EQ(result["Supply"].data[0].timestamp, "1970-01-01 00:00:01");
  // Budgets of 0 to 2 points do not reduce.
  for (std::uint64_t budget : {0u, 1u, 2u}) {
    EXPECT_EQ(g.query({"Supply"}, 1000, 10'000, budget)["Supply"].data.size(), 5u);
  }
}

TEST(DeviceGraphQuery, FineBudgetsReduceTheCachedPointsPerBucket) {
  GraphStore g;
  g.width(20'000);  // a rollup coarser than the requested buckets: the chunks serve
  g.cached(1, 0, 100'000, {{1000, 5}, {1500, 5}, {2000, 9}, {2500, 9}, {6000, 1}, {11'000, 4}},
           "a.bin.zst");
  g.cached(2, 0, 100'000, {{7000, 3}, {1000, 2}}, "b.bin.zst");
  // Window 0..20000 with 4 points: buckets of 10 s.
  auto result = g.query({"Supply", "Return"}, 0, 20'000, 4);
  // Bucket 0: minimum 1 at 6000, maximum 9 first at 2000; bucket 1: one sample, one point.
  EXPECT_EQ(points(result["Supply"]), (Points{"2000=9", "6000=1", "11000=4"}));
  EXPECT_TRUE(result["Supply"].downsampled);
  EXPECT_EQ(result["Supply"].original_count, 5u);
  // Fewer than three points stay as they are, sorted by time.
  EXPECT_EQ(points(result["Return"]), (Points{"1000=2", "7000=3"}));

  // Equal values: the earliest timestamp wins, also when it comes later in the file.
  GraphStore ties;
  ties.width(20'000);
  ties.cached(1, 0, 100'000, {{3000, 2}, {1000, 2}, {2000, 2}, {4000, 2}}, "t.bin.zst");
  EXPECT_EQ(points(ties.query({"Supply"}, 0, 20'000, 4)["Supply"]), Points{"1000=2"});
}

TEST(DeviceGraphQuery, CoarseBudgetsAndMissingFilesUseTheRollup) {
  GraphStore g;
  g.width(1000);
  for (int b = 0; b < 10; ++b) g.bucket(1, b, b * 1000 + 100, b, b * 1000 + 900, b + 0.5);
  g.bucket(1, 10, 10'500, 7, 10'500, 7);  // one sample: one point
  // The cached file is gone: the rollup answers at its own width.
  g.cached_file(1, 0, 100'000, g.dir() / "gone.bin.zst");
  auto all = g.query({"Supply"}, 0, 10'999);
  EXPECT_EQ(all["Supply"].data.size(), 21u);
  EXPECT_EQ(points(all["Supply"]).back(), "10500=7");
  // Budget 4 over 11 s: buckets of 5.5 s >= 1 s, so the rollup is reduced per 5.5 s run;
  // the trailing anchor (bucket 10's minimum) lies in a later second than the last point.
  auto coarse = g.query({"Supply"}, 0, 10'999, 4);
  EXPECT_EQ(points(coarse["Supply"]),
            (Points{"100=0", "5100=5", "5900=5.5", "9900=9.5", "10500=7"}));
  EXPECT_EQ(coarse["Supply"].original_count, 5u);
}

TEST(DeviceGraphQuery, AnchorsFromTheRollupAtTheWindowEdges) {
  GraphStore g;
  g.width(1000);
  g.bucket(1, 2, 2100, 1, 2200, 8);       // before the window: its maximum leads
  g.bucket(1, 20, 20'300, 3, 20'400, 9);  // after it: its minimum trails
  g.cached(1, 0, 30'000, {{5000, 4}, {6000, 5}}, "a.bin.zst");
  EXPECT_EQ(points(g.query({"Supply"}, 4000, 10'000)["Supply"]),
            (Points{"2200=8", "5000=4", "6000=5", "20300=3"}));
  // A topic without points in the window gets the two anchors alone.
  g.bucket(2, 2, 2100, 1, 2200, 8);
  g.bucket(2, 20, 20'300, 3, 20'400, 9);
  EXPECT_EQ(points(g.query({"Return"}, 4000, 10'000)["Return"]), (Points{"2200=8", "20300=3"}));

  // An anchor in the same whole second as its neighbour is left out.
  GraphStore same;
  same.width(1000);
  same.bucket(1, 5, 5100, 1, 5200, 2);
  same.cached(1, 0, 30'000, {{5700, 4}, {6000, 5}}, "a.bin.zst");
  EXPECT_EQ(points(same.query({"Supply"}, 5500, 6000)["Supply"]), (Points{"5700=4", "6000=5"}));
}

TEST(DeviceGraphQuery, CachedChunksWithoutWindowPointsKeepTheRollupOut) {
  GraphStore g;
  g.width(1000);
  g.bucket(1, 50, 50'000, 1, 50'500, 2);  // inside the window, but only in the rollup
  g.cached(1, 0, 100'000, {{90'000, 4}}, "a.bin.zst");
  auto result = g.query({"Supply"}, 50'200, 60'000);
  // The rollup would give both extremes of bucket 50; only its maximum comes, as the anchor.
  EXPECT_EQ(points(result["Supply"]), Points{"50500=2"});
}

TEST(DeviceGraphQuery, CachedChunkThatDoesNotDecodeFailsTheQuery) {
  GraphStore g;
  const auto file = g.write_file("bad.bin", {'N', 'O', 'P', 'E', 0, 0, 0, 0});
  g.cached_file(1, 0, 10'000, file);
  auto result = query_device_graph(g.path(), {"Supply"}, 0, 10'000, false, 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Failed to decode cached chunk " + file.string() + ": invalid QDRM magic");
}

TEST(DeviceGraphQuery, StoreFailuresNameTheirStep) {
  GraphStore g;
  g.exec("DROP TABLE trend_rollup;");
  auto result = query_device_graph(g.path(), {"Supply"}, 0, 10'000, true, 100);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("Failed to prepare rollup query: ", 0), 0u) << result.error();
  g.exec("DROP TABLE topic_catalog;");
  result = query_device_graph(g.path(), {"Supply"}, 0, 10'000, true, 100);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("Failed to prepare topic catalog query: ", 0), 0u);
}

TEST(DeviceGraphQuery, StoredValuesOfTheWrongTypeFailTheirStep) {
  // Column affinity keeps a text that is no number as TEXT; the readers refuse it.
  const struct {
    const char* rows;
    const char* error;
  } cases[] = {
      {"INSERT INTO rollup_meta VALUES (1, 'wide');", "Failed to read rollup meta: "},
      {"INSERT INTO trend_rollup VALUES (1, 2, 2100, 1, 2200, 'hot');",
       "Failed to read leading anchor: "},
      {"INSERT INTO trend_rollup VALUES (1, 20, 'late', 3, 20400, 9);",
       "Failed to read trailing anchor: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    GraphStore g;
    g.exec(c.rows);
    auto result = query_device_graph(g.path(), {"Supply"}, 4000, 10'000, false, 0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
    EXPECT_NE(result.error().find("TEXT"), std::string::npos) << result.error();
  }
}

}  // namespace
}  // namespace corvane::trend
