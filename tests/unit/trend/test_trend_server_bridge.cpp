// The trend-server commands through the loopback bridge against the simulated trend
// server: summary, catalogue, manifest, sync plan and log catalogue; then the device trend
// selection import from the plan into the device trend store, read back with the device
// graph query, a second import served from the cache, and the refusals of a bad plan.

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "support/trend_server.hpp"
#include "trend/device_graph_query.hpp"
#include "trend/trend_server_access.hpp"
#include "unit/trend/chunk_encoder.hpp"
#include "unit/trend/trend_bridge_fixture.hpp"

namespace corvane::trend {
namespace {

using corvane::testing::ChunkEncoder;
using corvane::testing::test_ip;
using corvane::testing::TrendServerPeer;
using nlohmann::json;
using nlohmann::ordered_json;

// The date and the file paths in the plans below name this same day, so they have to change
// together with it.
constexpr std::int64_t k_day_start = 1'704'153'600'000;  // 2024-01-02 00:00:00 UTC

class TrendServerThroughBridge : public testing::TrendBridgeTest {
 protected:
  // The base goes first, as it provides the folder and the application used here. The peer has to
  // be running before its certificate and address can be read.
  void SetUp() override {
    TrendBridgeTest::SetUp();
    server = std::make_unique<TrendServerPeer>(temp.path() / "peer", test_ip(75, 1));
    auto settings = std::make_shared<TrendServerSettings>();
    // Lets the client verify the peer's certificate, which comes from the peer's own authority.
    settings->client.ca_pem = server->ca_pem();
    app_.state().manage(settings);
    ::setenv("TREND_LOCAL_SERVER_URL", server->base_url().c_str(), 1);
    ::setenv("TREND_LOCAL_DEV_TOKEN", "dev-token", 1);
  }
  // The variables belong to the whole process and would otherwise carry over into later tests.
  void TearDown() override {
    ::unsetenv("TREND_LOCAL_SERVER_URL");
    ::unsetenv("TREND_LOCAL_DEV_TOKEN");
    TrendBridgeTest::TearDown();
  }

  json unit_args(json more = json::object()) {
    json args = {{"deviceId", "unit-1"}, {"ipAddress", "10.0.0.5"}};
    // Keys in `more` replace the defaults, which is how a test blanks the id or the address.
    args.update(more);
    return args;
  }

  // A sparse chunk of `topic` with values 1, 2, 3 a minute apart from `base`.
  static std::vector<std::uint8_t> chunk(std::uint16_t topic, std::int64_t base) {
    // The offsets are steps from the previous point, so the values lie at base, base + 60 s and
    // base + 120 s.
    return ChunkEncoder()
        .header(0, topic, base, 3)
        .sparse_value(0, 1.0f)
        .sparse_value(60'000, 2.0f)
        .sparse_value(60'000, 3.0f)
        .bytes();
  }
  // `size` is the length of the file as served, so the compressed length for a .gz. Hour, times
  // and record count are fixed, also for callers whose chunks hold two points or start in a later
  // hour.
  ordered_json plan_chunk(const std::string& path, std::uint16_t topic, const std::string& name,
                          std::size_t size) {
    return {{"date", "2024-01-02"},
            {"topic_id", topic},
            {"mqtt_topic", "sts/i/" + std::to_string(topic)},
            {"name", name},
            {"decimals", 1},
            {"hour", 0},
            {"start_epoch_ms", k_day_start},
            {"end_epoch_ms", k_day_start + 3'600'000},
            {"record_count", 3},
            {"relative_path", path},
            {"size_bytes", size}};
  }
  // Two chunks: "Supply" (topic 7, raw) and an unnamed topic 9 (gzip).
  void put_two_chunk_plan() {
    // The peer serves the files under "files/", while the plan's paths leave that prefix out.
    // Topic 9 has a name of blanks only, and the import test finds it as "Topic 9".
    const auto supply = chunk(7, k_day_start);
    const auto other = corvane::testing::gzip(chunk(9, k_day_start));
    server->put_file("files/2024-01-02/7/00.bin", supply);
    server->put_file("files/2024-01-02/9/00.bin.gz", other);
    server->put_json("sync-plan.json",
                     {{"chunks",
                       {plan_chunk("2024-01-02/7/00.bin", 7, "Supply", supply.size()),
                        plan_chunk("2024-01-02/9/00.bin.gz", 9, "  ", other.size())}}});
  }
  // Counts file requests alone, so the plan request that goes with an import does not blur the
  // check that nothing was downloaded.
  std::size_t file_downloads() const {
    std::size_t n = 0;
    for (const auto& path : server->paths()) n += path.starts_with("/trendlogs/files/");
    return n;
  }

  std::unique_ptr<TrendServerPeer> server;
};

TEST_F(TrendServerThroughBridge, CataloguesAreReadAndAnsweredInTheirRecordForm) {
  server->put_json(
      "summary.json",
      {{"days",
        {{{"date", "2024-01-02"},
          {"start_epoch_ms", k_day_start},
          {"end_epoch_ms", k_day_start + 1},
          {"topic_count", 2},
          {"chunk_count", 2},
          {"bytes", 100}}}},
       {"extra", "dropped"},
       {"topics",
        {{{"topic_id", 7}, {"mqtt_topic", "sts/i/7"}, {"name", "Supply"}, {"records", 3}}}}});
  server->put_json("catalog.json", {{"days", json::array()}});
  // The null times and the empty topic list are accepted as a valid manifest.
  server->put_json("manifests/2024-01-02.json", {{"format", "corvane-trend-day"},
                                                 {"version", 1},
                                                 {"date", "2024-01-02"},
                                                 {"created_at", "a"},
                                                 {"updated_at", "b"},
                                                 {"start_epoch_ms", nullptr},
                                                 {"end_epoch_ms", nullptr},
                                                 {"topics", json::array()}});
  server->put_json("alarmlogs/catalog.json", {{"dates", {"2024_01_03", "2024_01_02"}}});
  server->put_json("auditlogs/catalog.json", {{"dates", json::array()}});

  auto summary = ok("get_device_trend_summary", unit_args());
  // Checks the order of the keys as well as their names; "extra" from the peer's file is not
  // passed on.
  EXPECT_EQ(last_keys(), (std::vector<std::string>{"days", "topics"}));
  EXPECT_EQ(summary["topics"][0]["name"], "Supply");
  // The empty deviceId replaces the default one, and the catalogue is still answered.
  EXPECT_EQ(ok("get_device_trend_catalog", unit_args({{"deviceId", ""}})),
            json({{"days", json::array()}}));
  auto manifest = ok("get_device_trend_manifest", unit_args({{"date", "2024-01-02"}}));
  EXPECT_EQ(manifest["manifest"]["date"], "2024-01-02");
  // The answer is the bare list of dates, in the order the peer gave them and without the "dates"
  // wrapper.
  EXPECT_EQ(ok("get_device_log_catalog", unit_args({{"kind", "alarm"}})),
            json({"2024_01_03", "2024_01_02"}));
  EXPECT_EQ(ok("get_device_log_catalog", unit_args({{"kind", "audit"}})), json::array());
  // The kind is matched by case, so "Alarm" is not "alarm".
  EXPECT_EQ(error("get_device_log_catalog", unit_args({{"kind", "Alarm"}})),
            "Unknown log kind: Alarm");

  // The trailing 1 limits the failure to one request, so the next summary call gets its JSON
  // again.
  server->command("fail /trendlogs/summary 404 1");
  EXPECT_EQ(error("get_device_trend_summary", unit_args()),
            "Trend-server request returned HTTP 404 (not available on this unit)");
  // This is sound JSON but lacks "topics", so it is the record that fails to parse.
  server->put_json("summary.json", {{"days", json::array()}});
  EXPECT_TRUE(error("get_device_trend_summary", unit_args())
                  .starts_with("Failed to parse trend-server response: "));

  // A date that is no date cannot reach another endpoint.
  EXPECT_TRUE(error("get_device_trend_manifest", unit_args({{"date", "../catalog"}}))
                  .starts_with("Trend-server request returned HTTP 404"));

  auto seen = server->requests();
  ASSERT_FALSE(seen.empty());
  // Holds for every request the peer saw, the failed ones included.
  for (const auto& r : seen) EXPECT_EQ(r["authorization"], "Bearer dev-token") << r.dump();
  // The slash goes out as %2F, which keeps the odd date a single path segment under manifests.
  EXPECT_EQ(server->paths().back(), "/trendlogs/manifests/..%2Fcatalog");

  ::unsetenv("TREND_LOCAL_SERVER_URL");
  // The override is removed first, so that the address in the request counts; one made of blanks
  // is treated as missing.
  EXPECT_EQ(error("get_device_trend_catalog", unit_args({{"ipAddress", "  "}})),
            "Selected device has no IP address");
}

TEST_F(TrendServerThroughBridge, SyncPlanThenSelectionImportThenCachedImport) {
  put_two_chunk_plan();
  // Each topic name is encoded on its own and the commas between them stay bare, so a slash or a
  // blank in a name cannot be mistaken for part of the URL's structure.
  auto plan =
      ok("get_device_trend_sync_plan",
         unit_args({{"startEpochMs", 5}, {"topics", {"a b", "c/d"}}, {"includeHash", true}}));
  EXPECT_TRUE(plan["chunks"].empty());  // no chunk has those names
  EXPECT_EQ(server->paths().back(),
            "/trendlogs/sync-plan?start_epoch_ms=5&topics=a%20b,c%2Fd&include_hash=true");
  EXPECT_EQ(ok("get_device_trend_sync_plan", unit_args())["chunks"].size(), 2u);
  // Filters that were not given are left out of the URL, whereas include_hash is sent even when
  // false.
  EXPECT_EQ(server->paths().back(), "/trendlogs/sync-plan?include_hash=false");

  // Mixes accepted spellings on purpose: a padded id, and "ip_address" beside the camel-case keys.
  // The empty topic list filters nothing, so both chunks are imported.
  const json request = {{"deviceId", " unit-1 "},
                        {"ip_address", "10.0.0.5"},
                        {"startEpochMs", k_day_start - 7 * 86'400'000LL},
                        {"endEpochMs", 9'000'000'000'000LL},
                        {"topics", json::array()}};
  // The import does not create the store itself; without init_trend_log_db it is an error.
  EXPECT_EQ(error("import_device_trend_selection", {{"request", request}}),
            "Device store not initialized. Call init_trend_log_db first.");
  EXPECT_EQ(ok("init_trend_log_db"), true);
  // Called to take away the events gathered so far, so that the stages read below belong to this
  // import alone.
  events("trend-server-import-progress");

  auto imported = ok("import_device_trend_selection", {{"request", request}});
  // Two chunks of three values make 6 rows, and their two topics make 2 columns.
  EXPECT_EQ(
      imported,
      json({{"success", true}, {"rows_imported", 6}, {"columns_imported", 2}, {"error", nullptr}}));
  EXPECT_EQ(last_keys(),
            (std::vector<std::string>{"success", "rows_imported", "columns_imported", "error"}));
  // The end in the future went out as the current time.
  const auto plan_path = server->paths()[server->paths().size() - 3];
  ASSERT_TRUE(plan_path.starts_with("/trendlogs/sync-plan?start_epoch_ms=")) << plan_path;
  // 13 is the length of "end_epoch_ms="; std::stoll then reads digits up to the first other
  // character.
  const auto end_at = plan_path.find("end_epoch_ms=") + 13;
  EXPECT_LT(std::stoll(plan_path.substr(end_at)), 9'000'000'000'000LL);

  std::vector<std::string> stages;
  for (const auto& e : events("trend-server-import-progress")) stages.push_back(e["stage"]);
  // Must stop the test when it fails, because the checks below step back two from the end. The
  // stages in between are not fixed here.
  ASSERT_GE(stages.size(), 6u);
  EXPECT_EQ(stages.front(), "Planning");
  EXPECT_EQ(std::vector(stages.end() - 2, stages.end()),
            (std::vector<std::string>{"Importing", "Complete"}));
  // The file is kept compressed, under the path the plan gave it.
  EXPECT_TRUE(
      std::filesystem::exists(data_folder() / "trend_server_downloads/2024-01-02/9/00.bin.gz"));

  // Reads the store's file directly and not through a command, which shows that the import reached
  // the disk.
  auto graph = query_device_graph(data_folder() / "device_trend.sqlite", {"Supply", "Topic 9"},
                                  k_day_start - 1, k_day_start + 3'600'000, false, 0);
  ASSERT_TRUE(graph) << graph.error();
  EXPECT_FALSE(graph->at("Supply").data.empty());
  EXPECT_FALSE(graph->at("Topic 9").data.empty());

  // The same selection again: both chunks are known, nothing is downloaded.
  const auto downloads = file_downloads();
  auto again = ok("import_device_trend_selection", {{"request", request}});
  // Finding nothing new is a success with 0 rows, not a failure.
  EXPECT_EQ(again["success"], true);
  EXPECT_EQ(again["rows_imported"], 0);
  EXPECT_EQ(file_downloads(), downloads);
  auto progress = events("trend-server-import-progress");
  ASSERT_GE(progress.size(), 3u);
  // Chunks that are already known still move the progress on: one of two gives 50 percent although
  // no file was fetched.
  EXPECT_EQ(progress[1],
            json({{"stage", "Downloading"}, {"completed", 1}, {"total", 2}, {"percent", 50}}));
}

// Units whose trend servers name their chunk files alike, one after the other: whatever
// was imported before, a unit's import makes the store that unit's and its graph shows its
// own values; a graph of the unit no longer loaded says so until that unit is imported
// again (the page then does).
TEST_F(TrendServerThroughBridge, EachUnitInTurnGraphsItsOwnData) {
  EXPECT_EQ(ok("init_trend_log_db"), true);
  // Both units get the same path, topic and name, and only the values differ, so nothing in the
  // plan's naming tells whose chunk it is.
  const auto serve = [&](float value) {
    const auto bytes = ChunkEncoder()
                           .header(0, 7, k_day_start, 2)
                           .sparse_value(0, value)
                           .sparse_value(60'000, value + 1)
                           .bytes();
    server->put_file("files/2024-01-02/7/00.bin", bytes);
    server->put_json("sync-plan.json",
                     {{"chunks", {plan_chunk("2024-01-02/7/00.bin", 7, "Supply", bytes.size())}}});
  };
  const auto import = [&](const std::string& unit) {
    const json request = {{"deviceId", unit},
                          {"ipAddress", "10.0.0.5"},
                          {"startEpochMs", k_day_start},
                          {"endEpochMs", k_day_start + 86'400'000},
                          {"topics", {"Supply"}}};
    EXPECT_EQ(ok("import_device_trend_selection", {{"request", request}})["success"], true) << unit;
  };
  // The window reaches an hour before and two hours after the day's start, so a value left over
  // from another unit at the same times would show up.
  const auto query = [&](const std::string& unit) {
    return json{{"request",
                 {{"deviceId", unit},
                  {"ipAddress", "10.0.0.5"},
                  {"startEpochMs", k_day_start - 3'600'000},
                  {"endEpochMs", k_day_start + 7'200'000},
                  {"topics", {"Supply"}},
                  {"maxPoints", 500}}}};
  };
  // A set, because only which values appear matters, not how often. The single topic asked for is
  // the first entry of the answer.
  const auto values = [&](const std::string& unit) {
    std::set<double> seen;
    const json answer = ok("query_device_trend_data", query(unit));
    for (const auto& point : answer[0]["data"]) seen.insert(point["value"].get<double>());
    return seen;
  };
  const std::string gone =
      "Trend data for this device is no longer loaded. Reopen the graph from Trend Logs.";

  serve(11);
  import("unit-a");
  serve(22);
  import("unit-b");
  // The query has to fail here; an answer with unit-b's values under unit-a's name would be the
  // worse outcome.
  EXPECT_EQ(error("query_device_trend_data", query("unit-a")), gone);
  // Exactly these two: 11 or 12 in the set would mean that unit-a's rows survived the import.
  EXPECT_EQ(values("unit-b"), (std::set<double>{22, 23}));
  serve(11);
  import("unit-a");
  // unit-a was imported before, yet its chunk must not pass for known, as unit-b's import has
  // replaced the rows since.
  EXPECT_EQ(values("unit-a"), (std::set<double>{11, 12}));
  // A padded id names the unit the import filed its chunks under.
  EXPECT_EQ(values(" unit-a "), (std::set<double>{11, 12}));
  // A clear of the unit no longer loaded leaves the loaded one alone.
  EXPECT_EQ(ok("clear_device_trend_data", {{"deviceId", "unit-b"}}), true);
  EXPECT_EQ(values("unit-a"), (std::set<double>{11, 12}));
  serve(22);
  import("unit-b");
  // The file downloaded last under this path was unit-a's. Reusing it would give 11 and 12 here.
  EXPECT_EQ(values("unit-b"), (std::set<double>{22, 23}));
}

// A chunk of status points alone holds no value: the import answers that, yet keeps the
// chunk's row, so the same selection again finds it cached and downloads nothing.
TEST_F(TrendServerThroughBridge, StatusOnlyChunksAreKeptThoughTheyHoldNoValue) {
  EXPECT_EQ(ok("init_trend_log_db"), true);
  const auto statuses = ChunkEncoder()
                            .header(0, 7, k_day_start, 2)
                            .sparse_status(0, 1)
                            .sparse_status(60'000, 5)
                            .bytes();
  server->put_file("files/2024-01-02/7/00.bin", statuses);
  server->put_json("sync-plan.json",
                   {{"chunks", {plan_chunk("2024-01-02/7/00.bin", 7, "Supply", statuses.size())}}});
  // The id and both time bounds are left out; the import accepts a request without them.
  const json request = {{"ipAddress", "10.0.0.5"}, {"topics", {"Supply"}}};
  // The column is counted although no row was imported, and the lack of values is reported inside
  // the answer and not as a failed command.
  EXPECT_EQ(ok("import_device_trend_selection", {{"request", request}}),
            json({{"success", false},
                  {"rows_imported", 0},
                  {"columns_imported", 1},
                  {"error", "Downloaded chunks did not contain any good numeric values"}}));
  EXPECT_EQ(file_downloads(), 1u);
  // The same request now succeeds with a null error: the chunk is known, so there is nothing left
  // to complain about.
  EXPECT_EQ(
      ok("import_device_trend_selection", {{"request", request}}),
      json({{"success", true}, {"rows_imported", 0}, {"columns_imported", 1}, {"error", nullptr}}));
  EXPECT_EQ(file_downloads(), 1u);
}

TEST_F(TrendServerThroughBridge, BadPlansAreRefusedAndLeaveTheStoreAlone) {
  EXPECT_EQ(ok("init_trend_log_db"), true);
  const json request = {{"ipAddress", "10.0.0.5"}, {"topics", {"Supply"}}};
  server->put_json("sync-plan.json", {{"chunks", json::array()}});
  // An empty plan is an ordinary answer with success false, while the bad path and the failed
  // download below make the command itself fail.
  EXPECT_EQ(ok("import_device_trend_selection", {{"request", request}}),
            json({{"success", false},
                  {"rows_imported", 0},
                  {"columns_imported", 0},
                  {"error", "No trend chunks matched the selected filters"}}));

  // A path out of the download folder: no file is written for it.
  const auto bytes = chunk(7, k_day_start);
  server->put_file("evil.bin", bytes);
  server->put_json("sync-plan.json",
                   {{"chunks", {plan_chunk("../../evil.bin", 7, "Supply", bytes.size())}}});
  EXPECT_EQ(error("import_device_trend_selection", {{"request", request}}),
            "Trend-server returned an unsafe chunk path");
  // The downloads go to a folder inside data_folder(), so one ".." leads to data_folder() and two
  // lead to its parent; both places are checked.
  EXPECT_FALSE(std::filesystem::exists(data_folder() / "evil.bin"));
  EXPECT_FALSE(std::filesystem::exists(data_folder().parent_path() / "evil.bin"));

  // One chunk of three cannot be had: the command fails with its text, nothing is imported.
  std::vector<ordered_json> chunks;
  for (int hour = 0; hour < 3; ++hour) {
    const auto path = "2024-01-02/7/0" + std::to_string(hour) + ".bin";
    server->put_file("files/" + path, chunk(7, k_day_start + hour * 3'600'000LL));
    // One size serves for all three files, as they differ only in their start time.
    chunks.push_back(plan_chunk(path, 7, "Supply", bytes.size()));
  }
  server->put_json("sync-plan.json", {{"chunks", chunks}});
  // Without a count the failure lasts, unlike the "404 1" used for the summary.
  server->command("fail /trendlogs/files/2024-01-02/7/01.bin 404");
  // "attempt 1/3" shows that a 404 ends the download at once, without using the other two
  // attempts.
  EXPECT_EQ(error("import_device_trend_selection", {{"request", request}}),
            "Trend-server download for 2024-01-02/7/01.bin returned HTTP 404 (not available on "
            "this unit) on attempt 1/3");
  // The chunk after the failed one was still fetched and stays on disk; it is only the import into
  // the store that is given up.
  EXPECT_TRUE(
      std::filesystem::exists(data_folder() / "trend_server_downloads/2024-01-02/7/02.bin"));
  // The range from 0 to twice the day's start covers all three chunks, so a row imported from the
  // two good ones would be seen.
  auto graph = query_device_graph(data_folder() / "device_trend.sqlite", {"Supply"}, 0,
                                  k_day_start * 2, false, 0);
  ASSERT_TRUE(graph) << graph.error();
  EXPECT_TRUE(graph->at("Supply").data.empty());
}

}  // namespace
}  // namespace corvane::trend
