// The device-mode trend commands through the loopback bridge: a device trend store filled
// through the chunk import and graphed with `query_device_trend_data`, and a unit's trend
// data exported with `export_device_trend_csv` from a scripted trend server, the file read
// back with Python's csv module.

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "core/clock.hpp"
#include "trend/chunk_import.hpp"
#include "trend/device_trend_export.hpp"
#include "trend/trend_chunk_pipeline.hpp"
#include "unit/trend/chunk_encoder.hpp"
#include "unit/trend/python_csv.hpp"
#include "unit/trend/trend_bridge_fixture.hpp"

namespace corvane::trend {
namespace {

using corvane::testing::Bytes;
using corvane::testing::ChunkEncoder;
using nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;

constexpr std::int64_t k_day = 1'704'067'200'000;  // 2024-01-01 00:00:00 UTC
constexpr std::int64_t k_hour = 3'600'000;

// A sparse chunk of `topic` based at `base`: (offset ms, value) or (offset ms, status).
Bytes chunk_bytes(std::uint16_t topic, std::int64_t base,
                  const std::vector<std::pair<std::uint64_t, float>>& values,
                  const std::vector<std::pair<std::uint64_t, std::uint8_t>>& statuses = {}) {
  ChunkEncoder encoder;
  encoder.header(0, topic, base, static_cast<std::uint32_t>(values.size() + statuses.size()));
  for (const auto& [offset, v] : values) encoder.sparse_value(offset, v);
  for (const auto& [offset, s] : statuses) encoder.sparse_status(offset, s);
  return encoder.bytes();
}

// A trend server that answers one plan and serves chunk files from memory.
class ScriptedServer : public TrendChunkSource {
 public:
  std::vector<records::SyncChunk> plan;
  std::map<std::string, Bytes> files;
  std::function<void(const std::string&)> on_download;
  std::vector<std::string> plan_requests;

  boost::asio::awaitable<Result<std::vector<records::SyncChunk>>> sync_plan(
      std::optional<std::int64_t> start_ms, std::optional<std::int64_t> end_ms,
      std::vector<std::string> topics) override {
    plan_requests.push_back(fmt::format("{}..{} {}", start_ms.value_or(-1), end_ms.value_or(-1),
                                        fmt::join(topics, ",")));
    co_return plan;
  }
  boost::asio::awaitable<Result<std::vector<std::uint8_t>>> download(
      std::string relative_path) override {
    if (on_download) on_download(relative_path);
    const auto found = files.find(relative_path);
    if (found == files.end())
      co_return Err("Failed to download trend chunk " + relative_path + ": HTTP 404");
    co_return found->second;
  }
};

records::SyncChunk planned(const std::string& date, std::uint16_t topic, const std::string& name,
                           std::optional<std::uint8_t> decimals, std::int64_t start,
                           std::int64_t end, const std::string& path) {
  records::SyncChunk chunk;
  chunk.date = date;
  chunk.topic_id = topic;
  chunk.name = name;
  chunk.decimals = decimals;
  chunk.start_epoch_ms = start;
  chunk.end_epoch_ms = end;
  chunk.relative_path = path;
  return chunk;
}

class DeviceTrendThroughBridge : public testing::TrendBridgeTest {
 protected:
  // Imports one chunk file per (topic, name, bytes) for `device` through the chunk import,
  // with the file kept on disk as the trend-server download would.
  void import_chunks(const std::string& device,
                     const std::vector<std::tuple<std::uint16_t, std::string, Bytes>>& chunks) {
    const DeviceTrendStore store{data_folder() / "device_trend.sqlite"};
    auto bucket = read_rollup_bucket(store, k_day, k_day + 24 * k_hour);
    ASSERT_TRUE(bucket) << bucket.error();
    std::vector<DecodedDeviceChunk> decoded;
    for (const auto& [topic, name, bytes] : chunks) {
      const std::string relative = fmt::format("{}/{}.bin", device, topic);
      const auto local = temp.path() / fmt::format("{}-{}.bin", device, topic);
      std::ofstream(local, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
      auto chunk = decode_qdrm_chunk(local, bytes);
      ASSERT_TRUE(chunk);
      DecodedDeviceChunk one{device,
                             relative,
                             local.string(),
                             std::nullopt,
                             chunk->base_epoch_ms,
                             chunk->points.back().timestamp_ms,
                             static_cast<std::int64_t>(bytes.size()),
                             topic,
                             RollupAccumulator(name, *bucket)};
      add_chunk_points(one.rollup, *chunk);
      decoded.push_back(std::move(one));
    }
    auto imported = import_decoded_chunks(store, *bucket, std::move(decoded));
    ASSERT_TRUE(imported) << imported.error();
  }

  static json query(const std::string& device, std::optional<std::int64_t> start,
                    std::optional<std::int64_t> end, std::vector<std::string> topics,
                    std::optional<std::uint64_t> max_points = std::nullopt) {
    json request = {{"deviceId", device}, {"ipAddress", "127.0.0.1"}, {"topics", topics}};
    if (start) request["startEpochMs"] = *start;
    if (end) request["endEpochMs"] = *end;
    if (max_points) request["maxPoints"] = *max_points;
    return {{"request", request}};
  }

  // Installs `server` as the trend server of every unit; counts the units asked for.
  void serve(std::shared_ptr<ScriptedServer> server) {
    app_.state().find<DeviceTrendServerAccess>()->open =
        [this, server](
            std::string device,
            std::string ip) -> boost::asio::awaitable<Result<std::shared_ptr<TrendChunkSource>>> {
      opened.push_back(device + "@" + ip);
      co_return std::shared_ptr<TrendChunkSource>(server);
    };
  }

  json export_request(std::vector<std::string> topics, const std::string& output,
                      std::optional<std::vector<std::string>> days = std::nullopt,
                      std::optional<bool> fill = std::nullopt) {
    json request = {{"deviceId", "unit-a"},  {"ipAddress", "127.0.0.1"},
                    {"startEpochMs", k_day}, {"endEpochMs", k_day + 48 * k_hour},
                    {"topics", topics},      {"outputPath", output}};
    if (days) request["selectedDates"] = *days;
    if (fill) request["forwardFill"] = *fill;
    return {{"request", request}};
  }

  std::vector<std::string> stages() {
    std::vector<std::string> out;
    for (const auto& event : events("trend-server-export-progress"))
      out.push_back(fmt::format("{} {}/{}", event["stage"].get<std::string>(),
                                event["completed"].get<int>(), event["total"].get<int>()));
    return out;
  }

  std::vector<std::string> opened;
};

TEST_F(DeviceTrendThroughBridge, GraphsTheImportedChunksOfOneUnit) {
  const std::int64_t start = k_day + 10 * k_hour;
  EXPECT_EQ(ok("query_device_trend_data", query("unit-a", std::nullopt, std::nullopt, {})),
            json::array());
  const std::string no_range =
      "Select a date range before loading device trend graphs to avoid importing all "
      "historical data in one request.";
  EXPECT_EQ(error("query_device_trend_data", query("unit-a", start, std::nullopt, {"Supply"})),
            no_range);
  EXPECT_EQ(error("query_device_trend_data", query("unit-a", std::nullopt, start, {"Supply"})),
            no_range);
  EXPECT_EQ(error("query_device_trend_data", query("unit-a", start, start + k_hour, {"Supply"})),
            "Device store not initialized. Call init_trend_log_db first.");

  ASSERT_EQ(ok("init_trend_log_db"), true);
  import_chunks("unit-a", {{1, "Supply", chunk_bytes(1, start, {{0, 20}, {1000, 21}, {2000, 22}})},
                           {2, "Return", chunk_bytes(2, start, {{500, 15}, {2500, 16}})}});

  // An end in the future is queried up to now; a topic asked twice is answered twice, the
  // second time empty.
  const std::int64_t tomorrow = default_clock().epoch_millis() + 24 * k_hour;
  const std::int64_t before = start - k_hour;  // no stored bucket, so no anchor at the edges
  const json series = ok("query_device_trend_data",
                         query("unit-a", before, tomorrow, {"Return", "Supply", "Return"}));
  ASSERT_EQ(series.size(), 3u);
  EXPECT_EQ(last_keys("/0"),
            (std::vector<std::string>{"column_name", "data", "downsampled", "original_count"}));
  EXPECT_EQ(last_keys("/0/data/0"),
            (std::vector<std::string>{"timestamp", "value", "timestamp_ms"}));
  EXPECT_EQ(series[0]["column_name"], "Return");
  EXPECT_EQ(
      series[0]["data"],
      (json{{{"timestamp", "2024-01-01 10:00:00"}, {"value", 15.0}, {"timestamp_ms", start + 500}},
            {{"timestamp", "2024-01-01 10:00:02"},
             {"value", 16.0},
             {"timestamp_ms", start + 2500}}}));
  EXPECT_EQ(series[0]["downsampled"], false);
  EXPECT_EQ(series[1]["column_name"], "Supply");
  EXPECT_EQ(series[1]["data"].size(), 3u);
  EXPECT_EQ(series[2], (json{{"column_name", "Return"},
                             {"data", json::array()},
                             {"downsampled", false},
                             {"original_count", 0}}));

  // A point exactly at the end stays; the one a millisecond later does not.
  const json upto =
      ok("query_device_trend_data", query("unit-a", before, start + 1000, {"Supply"}));
  std::set<std::int64_t> times;
  for (const auto& point : upto[0]["data"]) times.insert(point["timestamp_ms"].get<std::int64_t>());
  EXPECT_TRUE(times.contains(start + 1000));
  EXPECT_FALSE(times.contains(start + 2000));

  // A start after the end: an empty series per topic and no store work.
  EXPECT_EQ(ok("query_device_trend_data", query("unit-a", start + 1, start, {"Supply"})),
            (json{{{"column_name", "Supply"},
                   {"data", json::array()},
                   {"downsampled", false},
                   {"original_count", 0}}}));

  // Another unit's graph is refused while the store holds this unit's chunks.
  EXPECT_EQ(error("query_device_trend_data", query("unit-b", start, start + k_hour, {"Supply"})),
            "Trend data for this device is no longer loaded. Reopen the graph from Trend Logs.");
}

TEST_F(DeviceTrendThroughBridge, ExportsAUnitsTrendServerDataToCsv) {
  const auto output = (temp.path() / "chosen" / "unit.csv").string();
  // The unit's own trend server is the road in place; without one the export says so.
  auto& access = *app_.state().find<DeviceTrendServerAccess>();
  EXPECT_TRUE(access.open);
  access.open = {};
  EXPECT_EQ(error("export_device_trend_csv", export_request({"Supply"}, output)),
            k_trend_server_missing);

  auto server = std::make_shared<ScriptedServer>();
  const std::int64_t ten = k_day + 10 * k_hour;
  const std::int64_t next_day = k_day + 24 * k_hour;
  // Topics 1 and 3 share the name "Supply"; topic 7 has no name; the second day is later in
  // the plan but earlier chunks are taken first whatever the plan's order.
  server->plan = {
      planned("2024-01-02", 1, " Supply ", std::nullopt, next_day, next_day + k_hour, "d2/1.bin"),
      planned("2024-01-01", 7, "  ", std::nullopt, ten, ten + k_hour, "d1/7.bin.zst"),
      planned("2024-01-01", 1, "Supply", 2, ten, ten + k_hour, "d1/1.bin.gz"),
      planned("2024-01-01", 3, "Supply", 1, ten + 5000, ten + k_hour, "d1/3.bin"),
  };
  server->files = {
      {"d2/1.bin", chunk_bytes(1, next_day, {{0, 30}})},
      {"d1/7.bin.zst",
       corvane::testing::zstd(chunk_bytes(7, ten, {{100, 1}, {900, 2}}, {{3000, 3}}))},
      {"d1/1.bin.gz",
       corvane::testing::gzip(chunk_bytes(1, ten, {{0, 21.5f}, {2000, 22}}, {{4000, 1}}))},
      {"d1/3.bin", chunk_bytes(3, ten + 5000, {{0, 23}})},
  };
  serve(server);
  stages();

  const json result = ok("export_device_trend_csv", export_request({"Supply", "Spare"}, output));
  EXPECT_EQ(last_keys(), (std::vector<std::string>{"success", "rows_exported", "columns_exported",
                                                   "output_path", "error"}));
  EXPECT_EQ(result, (json{{"success", true},
                          {"rows_exported", 6},
                          {"columns_exported", 2},
                          {"output_path", output},
                          {"error", nullptr}}));
  EXPECT_EQ(opened, std::vector<std::string>{"unit-a@127.0.0.1"});
  EXPECT_EQ(server->plan_requests, std::vector<std::string>{fmt::format(
                                       "{}..{} Supply,Spare", k_day, k_day + 48 * k_hour)});
  // Forward fill by default; the status-only point empties its column from then on. Topic
  // 3 writes with the decimals its column took from topic 1.
  auto read = corvane::testing::read_csv_with_python(output);
  EXPECT_FALSE(read.bom);
  EXPECT_EQ(read.rows, (Rows{{"timestamp", "Supply", "Topic 7"},
                             {"2024-01-01 10:00:00", "21.50", "2"},
                             {"2024-01-01 10:00:02", "22.00", "2"},
                             {"2024-01-01 10:00:03", "22.00", "inf"},
                             {"2024-01-01 10:00:04", "", "inf"},
                             {"2024-01-01 10:00:05", "23.00", "inf"},
                             {"2024-01-02 00:00:00", "30.00", "inf"}}));
  const auto seen = stages();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front(), "Planning 0/1");
  EXPECT_EQ(seen[1], "Downloading 0/4");
  EXPECT_EQ(seen.back(), "Complete 1/1");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "Downloading 4/4"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "Writing CSV 0/8"), seen.end());

  // Without forward fill only the columns that received a point in a second have text; the
  // chosen day alone is exported.
  ok("export_device_trend_csv", export_request({"Supply"}, output, {{"2024-01-02"}}, false));
  EXPECT_EQ(corvane::testing::read_csv_with_python(output).rows,
            (Rows{{"timestamp", "Supply"}, {"2024-01-02 00:00:00", "30"}}));
}

TEST_F(DeviceTrendThroughBridge, ExportRefusalsAndCancel) {
  auto server = std::make_shared<ScriptedServer>();
  const std::int64_t ten = k_day + 10 * k_hour;
  server->plan = {
      planned("2024-01-01", 1, "Supply", std::nullopt, ten, ten + k_hour, "a/1.bin"),
      planned("2024-01-01", 2, "Return", std::nullopt, ten + 1, ten + k_hour, "a/2.bin")};
  server->files = {{"a/1.bin", chunk_bytes(1, ten, {{0, 1}})},
                   {"a/2.bin", chunk_bytes(2, ten, {{0, 2}})}};
  serve(server);
  const auto output = temp.path() / "chosen" / "refused.csv";

  EXPECT_EQ(error("export_device_trend_csv", export_request({}, output.string())),
            "Select at least one data point to export");
  EXPECT_EQ(stages(), std::vector<std::string>{"Planning 0/1"});
  EXPECT_EQ(error("export_device_trend_csv", export_request({"Supply"}, "  ")),
            "Choose a CSV output path");
  // Days without chunks: an answer, not a refusal, and no file.
  EXPECT_EQ(
      ok("export_device_trend_csv", export_request({"Supply"}, output.string(), {{"2023-12-31"}})),
      (json{{"success", false},
            {"rows_exported", 0},
            {"columns_exported", 0},
            {"output_path", output.string()},
            {"error", "No trend data matched the selected data points and days"}}));
  EXPECT_FALSE(std::filesystem::exists(output));

  // A download that fails, and a chunk path that would leave the server's tree.
  server->files.erase("a/2.bin");
  EXPECT_EQ(error("export_device_trend_csv", export_request({"Supply"}, output.string())),
            "Failed to download trend chunk a/2.bin: HTTP 404");
  server->plan[1].relative_path = "a/../../2.bin";
  EXPECT_EQ(error("export_device_trend_csv", export_request({"Supply"}, output.string())),
            "Trend-server returned an unsafe chunk path");
  server->plan[1].relative_path = "a/2.bin";
  server->files["a/2.bin"] = {'n', 'o', 'p', 'e'};
  EXPECT_EQ(error("export_device_trend_csv", export_request({"Supply"}, output.string()))
                .rfind("Failed to decode trend data file a/2.bin: ", 0),
            0u);

  // A cancel while the second chunk downloads ends the export; the file the user chose
  // stays as it was, and no temporary file is left beside it.
  std::filesystem::create_directories(output.parent_path());
  std::ofstream(output) << "old";
  server->files["a/2.bin"] = chunk_bytes(2, ten, {{0, 2}});
  server->on_download = [this](const std::string& path) {
    if (path == "a/2.bin") state->cancel_exports();
  };
  EXPECT_EQ(error("export_device_trend_csv", export_request({"Supply"}, output.string())),
            "Export canceled");
  std::ifstream kept(output);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(output.parent_path()), {}), 1);
}

TEST(ChunkPathCheck, RefusesPathsThatLeaveTheFolder) {
  for (const char* good : {"", "a/b.bin", "./a/./b.bin", "2024/01/01/x..y.bin"})
    EXPECT_TRUE(check_chunk_path(good)) << good;
  for (const char* bad :
       {"/etc/passwd", "\\share\\x", "a/../b", "..", "a\\..\\b", "C:/x.bin", "a/c:b"})
    EXPECT_FALSE(check_chunk_path(bad)) << bad;
}

}  // namespace
}  // namespace corvane::trend
