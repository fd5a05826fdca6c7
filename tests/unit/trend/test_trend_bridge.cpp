// The trend-log commands of file mode through the loopback bridge: set-up, two generated
// CSV files imported, a third import canceled, the loaded-data queries, an export of a day
// range read back with Python's csv module, and the clearing commands.

#include <map>
#include <regex>

#include <fmt/format.h>

#include "core/sqlite.hpp"
#include "unit/trend/python_csv.hpp"
#include "unit/trend/trend_bridge_fixture.hpp"

namespace corvane::trend {
namespace {

using nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;

// Hourly rows from `first_day` (a day of January 2024) for `days` days; each column's
// value is its step times its position (1, 2, ...) plus `offset`.
std::string hourly_csv(const std::vector<std::string>& columns, int first_day, int days,
                       int offset) {
  std::string text = "timestamp";
  for (const auto& column : columns) text += "," + column;
  text += "\n";
  int step = 0;
  for (int day = first_day; day < first_day + days; ++day) {
    for (int hour = 0; hour < 24; ++hour, ++step) {
      text += fmt::format("2024-01-{:02} {:02}:00:00", day, hour);
      for (std::size_t c = 0; c < columns.size(); ++c)
        text += fmt::format(",{}", offset + step * static_cast<int>(c + 1));
      text += "\n";
    }
  }
  return text;
}

std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file as Python's csv module reads it: no byte-order mark.
Rows python_rows(const std::filesystem::path& file) {
  auto read = corvane::testing::read_csv_with_python(file);
  EXPECT_FALSE(read.bom);
  return read.rows;
}

class FileTrendThroughBridge : public testing::TrendBridgeTest {};

TEST_F(FileTrendThroughBridge, ImportQueryExportAndClear) {
  constexpr char k_not_initialized[] = "Database not initialized. Call init_trend_log_db first.";
  EXPECT_EQ(error("get_imported_files"), k_not_initialized);
  EXPECT_EQ(error("query_trend_data", {{"request",
                                        {{"column_names", {"Supply"}},
                                         {"start_time", "2024-01-01 00:00:00"},
                                         {"end_time", "2024-01-02 00:00:00"}}}}),
            k_not_initialized);
  EXPECT_EQ(ok("get_file_data_source")["source"], "none");
  EXPECT_EQ(ok("init_trend_log_db"), true);
  EXPECT_EQ(ok("init_trend_log_db"), true);

  const auto a = write_file("a.csv", hourly_csv({"Supply", "Return"}, 1, 2, 0));
  const auto b = write_file("b.csv", hourly_csv({"Outdoor"}, 3, 1, 100));
  const json imported = ok("import_csv_files", {{"filePaths", {a, b}}});
  ASSERT_EQ(imported.size(), 2u);
  EXPECT_EQ(imported[0], (json{{"filename", "a.csv"},
                               {"success", true},
                               {"rows_imported", 48},
                               {"columns_imported", 2},
                               {"error", nullptr}}));
  EXPECT_EQ(last_keys("/0"), (std::vector<std::string>{"filename", "success", "rows_imported",
                                                       "columns_imported", "error"}));
  EXPECT_EQ(imported[1]["rows_imported"], 24);
  // The same file again is recognised by name and size and not read.
  EXPECT_EQ(
      ok("import_csv_file", {{"filePath", a}}),
      (json{
          {"success", true}, {"rows_imported", 48}, {"columns_imported", 2}, {"error", nullptr}}));
  // Failures of one file are results of the batch, not of the command.
  const json failed = ok("import_csv_files", {{"filePaths", {(temp / "missing.csv").string()}}});
  EXPECT_EQ(failed[0]["success"], false);
  EXPECT_EQ(failed[0]["error"].get<std::string>().rfind("Failed to get file metadata: ", 0), 0u);

  EXPECT_EQ(ok("get_file_data_source"), (json{{"source", "csv"},
                                              {"csvFileCount", 2},
                                              {"nativeBundleId", nullptr},
                                              {"nativeSourceAlias", nullptr},
                                              {"nativeAlarmCount", 0},
                                              {"nativeAuditCount", 0}}));
  EXPECT_EQ(last_keys(), (std::vector<std::string>{"source", "csvFileCount", "nativeBundleId",
                                                   "nativeSourceAlias", "nativeAlarmCount",
                                                   "nativeAuditCount"}));
  const json files = ok("get_imported_files");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(last_keys("/0"), (std::vector<std::string>{"id", "filename", "file_size", "imported_at",
                                                       "row_count", "column_count"}));

  EXPECT_EQ(ok("get_trend_date_range"), (json{"2024-01-01 00:00:00", "2024-01-03 23:00:00"}));
  EXPECT_EQ(ok("get_trend_available_dates"), (json{"2024-01-01", "2024-01-02", "2024-01-03"}));
  EXPECT_EQ(ok("get_trend_columns"), (json{{{"name", "Outdoor"}, {"count", 24}},
                                           {{"name", "Return"}, {"count", 48}},
                                           {{"name", "Supply"}, {"count", 48}}}));
  EXPECT_EQ(ok("get_trend_has_large_gap", {{"maxGapMs", 3'600'000}}), false);
  EXPECT_EQ(ok("get_trend_has_large_gap", {{"maxGapMs", 1000}}), true);
  EXPECT_GT(ok("get_total_storage_size").get<std::int64_t>(), 0);

  const json series = ok("query_trend_data", {{"request",
                                               {{"column_names", {"Supply", "Outdoor", "Missing"}},
                                                {"start_time", "2024-01-01 00:00:00"},
                                                {"end_time", "2024-01-03 23:59:59"},
                                                {"max_points", nullptr}}}});
  ASSERT_EQ(series.size(), 3u);
  EXPECT_EQ(series[0]["column_name"], "Supply");
  EXPECT_EQ(series[0]["data"].size(), 48u);
  EXPECT_EQ(series[0]["data"][1], (json{{"timestamp", "2024-01-01 01:00:00"},
                                        {"value", 1.0},
                                        {"timestamp_ms", 1704070800000}}));
  EXPECT_EQ(last_keys("/0"),
            (std::vector<std::string>{"column_name", "data", "downsampled", "original_count"}));
  EXPECT_EQ(series[1]["original_count"], 24);
  EXPECT_EQ(series[2], (json{{"column_name", "Missing"},
                             {"data", json::array()},
                             {"downsampled", false},
                             {"original_count", 0}}));
  EXPECT_EQ(
      ok("query_trend_data",
         {{"request", {{"column_names", json::array()}, {"start_time", ""}, {"end_time", ""}}}}),
      json::array());

  // Days 2 and 3 (given out of order), without forward fill.
  client.seen.clear();
  const auto output = temp / "out" / "export.csv";
  const json exported =
      ok("export_file_trend_csv", {{"request",
                                    {{"column_names", {"Supply", "Outdoor"}},
                                     {"output_path", output.string()},
                                     {"selected_dates", {"2024-01-03", "2024-01-02"}},
                                     {"forward_fill", false}}}});
  EXPECT_EQ(exported, (json{{"success", true},
                            {"rows_exported", 48},
                            {"columns_exported", 2},
                            {"output_path", output.string()},
                            {"error", nullptr}}));
  const Rows rows = python_rows(output);
  ASSERT_EQ(rows.size(), 49u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"timestamp", "Supply", "Outdoor"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"2024-01-02 00:00:00", "24", ""}));
  EXPECT_EQ(rows[25], (std::vector<std::string>{"2024-01-03 00:00:00", "", "100"}));
  EXPECT_EQ(rows[48], (std::vector<std::string>{"2024-01-03 23:00:00", "", "123"}));

  const auto progress = events("trend-server-export-progress");
  ASSERT_GE(progress.size(), 4u);
  EXPECT_EQ(progress.front(),
            (json{{"stage", "Planning"}, {"completed", 0}, {"total", 1}, {"percent", 0}}));
  EXPECT_EQ(progress[1]["stage"], "Querying");
  EXPECT_EQ(progress.back(),
            (json{{"stage", "Complete"}, {"completed", 1}, {"total", 1}, {"percent", 100}}));
  int last_percent = -1;
  for (std::size_t i = 2; i + 1 < progress.size(); ++i) {
    EXPECT_EQ(progress[i]["stage"], "Writing CSV");
    EXPECT_GT(progress[i]["percent"].get<int>(), last_percent);
    last_percent = progress[i]["percent"].get<int>();
  }

  // Forward fill over the whole range: each column repeats its last value.
  const auto filled = temp / "filled.csv";
  EXPECT_EQ(ok("export_file_trend_csv", {{"request",
                                          {{"columnNames", {"Supply", "Outdoor"}},
                                           {"outputPath", filled.string()},
                                           {"selectedDates", json::array()}}}})["rows_exported"],
            72);
  EXPECT_EQ(python_rows(filled).back(),
            (std::vector<std::string>{"2024-01-03 23:00:00", "47", "123"}));
  const json nothing =
      ok("export_file_trend_csv",
         {{"request",
           {{"column_names", {"Missing"}}, {"output_path", (temp / "none.csv").string()}}}});
  EXPECT_EQ(nothing["success"], false);
  EXPECT_EQ(nothing["error"], "No local trend data matched the selected data points and days");
  EXPECT_FALSE(std::filesystem::exists(temp / "none.csv"));
  EXPECT_EQ(error("export_file_trend_csv",
                  {{"request", {{"column_names", {"Supply"}}, {"output_path", "  "}}}}),
            "Choose a CSV output path");

  EXPECT_EQ(ok("remove_imported_file", {{"fileId", files[0]["id"]}}), true);
  EXPECT_EQ(ok("remove_imported_file", {{"fileId", 999}}), true);
  EXPECT_EQ(ok("get_imported_files").size(), 1u);
  EXPECT_EQ(ok("clear_trend_data"), true);
  EXPECT_EQ(ok("get_imported_files"), json::array());
  EXPECT_EQ(ok("get_trend_date_range"), nullptr);
}

// A cancel that arrives while the import waits for the store stops it; the next import
// clears the flag and runs.
TEST_F(FileTrendThroughBridge, CancelStopsAnImportThatHasStarted) {
  EXPECT_EQ(ok("init_trend_log_db"), true);
  const auto c = write_file("c.csv", hourly_csv({"Supply"}, 1, 1, 0));
  std::optional<TrendLogState::LockedStore> held;
  held.emplace(state->lock_trend_log_store());
  // A flag set beforehand shows when the import has begun: it clears it.
  state->import_cancel()->store(true);
  const int id = 77;
  client.send({{"id", id}, {"cmd", "import_csv_file"}, {"args", {{"filePath", c}}}});
  while (state->import_cancel()->load()) std::this_thread::yield();
  EXPECT_EQ(ok("cancel_trend_import"), true);
  held.reset();
  for (;;) {
    auto message = client.next();
    ASSERT_TRUE(message);
    if (message->value("id", 0) != id) continue;
    EXPECT_EQ((*message)["ok"], false);
    EXPECT_EQ((*message)["error"], "Import canceled");
    break;
  }
  EXPECT_EQ(ok("get_imported_files"), json::array());
  EXPECT_EQ(ok("import_csv_files", {{"filePaths", {c}}})[0]["success"], true);
}

// Records whose timestamp cannot be read are skipped, and the answer says how many and on
// which line the first began (a quoted field may span lines); a record with a field too
// many is stored. A file without such records answers without the two keys (above).
TEST_F(FileTrendThroughBridge, AnImportSaysHowManyRecordsItSkippedAndWhereTheFirstWas) {
  EXPECT_EQ(ok("init_trend_log_db"), true);
  const std::string text =
      "timestamp,Supply,Note\n"
      "2024-01-01 00:00:00,1,\"two\nlines\"\n"
      "not-a-date,2,x\n"
      "2024-01-01 01:00:00,3,x,extra\n"
      ",4,x\n"
      "2024-01-01 02:00:00,5,x\n";
  const json answer = ok("import_csv_file", {{"filePath", write_file("broken.csv", text)}});
  EXPECT_EQ(answer, (json{{"success", true},
                          {"rows_imported", 3},
                          {"columns_imported", 2},
                          {"error", nullptr},
                          {"skipped_rows", 2},
                          {"first_skipped_line", 4}}));
  EXPECT_EQ(last_keys(), (std::vector<std::string>{"success", "rows_imported", "columns_imported",
                                                   "error", "skipped_rows", "first_skipped_line"}));
  const json batch = ok("import_csv_files", {{"filePaths", {write_file("again.csv", text)}}});
  EXPECT_EQ(batch[0]["skipped_rows"], 2);
  EXPECT_EQ(batch[0]["first_skipped_line"], 4);
}

// A clearing that fails with an error after which SQLite no longer serves the connection
// opens the store afresh and answers true; any other failure is the command's error.
TEST_F(FileTrendThroughBridge, ClearOpensTheStoreAfreshAfterAnInvalidatedConnection) {
  EXPECT_EQ(ok("init_trend_log_db"), true);
  const auto a = write_file("a.csv", hourly_csv({"Supply"}, 1, 1, 0));
  ASSERT_EQ(ok("import_csv_files", {{"filePaths", {a}}})[0]["success"], true);
  // The clearing's DELETE of the file list fails with `text`.
  const auto fail_clearing_with = [&](const std::string& text) {
    auto db = Database::open(data_folder() / "trend_logs.sqlite");
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->exec("DROP TRIGGER IF EXISTS fail_clear; CREATE TRIGGER fail_clear BEFORE DELETE ON "
                 "imported_files BEGIN SELECT RAISE(ABORT, '" +
                 text + "'); END;"));
  };
  fail_clearing_with("disk went away");
  const std::string failed = error("clear_trend_data");
  EXPECT_TRUE(failed.starts_with("Failed to clear data: ")) << failed;
  EXPECT_NE(failed.find("disk went away"), std::string::npos) << failed;

  fail_clearing_with("database has been invalidated because of a previous fatal error");
  ::testing::internal::CaptureStdout();
  const json recovered = client.call("clear_trend_data", json::object());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(recovered["value"], true) << recovered.dump();
  EXPECT_NE(printed.find("[TrendLogs] clear_trend_data hit recoverable error ("), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("previous fatal error). Reinitializing storage.\n"), std::string::npos)
      << printed;
  // The new connection serves, over what the failed clearing rolled back.
  EXPECT_EQ(ok("get_imported_files").size(), 1u);
}

// A CSV file is never imported beside a native dataset: file mode shows one source.
TEST_F(FileTrendThroughBridge, CsvImportIsRefusedWhileANativeDatasetIsTheSource) {
  EXPECT_EQ(ok("init_trend_log_db"), true);
  state->set_native_datasets([] {
    return Result<std::vector<NativeDatasetSummary>>(
        std::vector<NativeDatasetSummary>{{"bundle-1", "unit", 3, 0}});
  });
  const auto a = write_file("a.csv", hourly_csv({"Supply"}, 1, 1, 0));
  EXPECT_EQ(error("import_csv_file", {{"filePath", a}}),
            "Delete the current native dataset before importing CSV files.");
  EXPECT_EQ(ok("get_imported_files"), json::array());
}

// Start-up deletes the store of an older version, and goes on when it cannot.
TEST_F(FileTrendThroughBridge, StartUpDeletesTheLegacyLogStore) {
  std::filesystem::create_directories(data_folder());
  write_file("corvane-korbethimal/device_logs.sqlite", "old");
  EXPECT_EQ(ok("init_trend_log_db"), true);
  EXPECT_FALSE(std::filesystem::exists(data_folder() / "device_logs.sqlite"));
}

TEST_F(FileTrendThroughBridge, StartUpGoesOnWhenTheLegacyLogStoreStays) {
  // A folder with something in it cannot be deleted as a file.
  std::filesystem::create_directories(data_folder() / "device_logs.sqlite" / "kept");
  ::testing::internal::CaptureStdout();
  const json started = client.call("init_trend_log_db", json::object());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(started["value"], true) << started.dump();
  EXPECT_NE(printed.find("[app_lib::trend_logs::commands][WARN] Unable to remove legacy device "
                         "log store: "),
            std::string::npos)
      << printed;
  EXPECT_EQ(ok("get_imported_files"), json::array());
}

// A trend database whose start was written over (what a crashed file system or a sync tool
// does) is never written over again: set-up keeps it aside, makes a new
// empty one in its place and tells the page where the old one lies. Each later command works.
TEST_F(FileTrendThroughBridge, StartUpSetsAsideDamagedDatabases) {
  namespace fs = std::filesystem;
  fs::create_directories(data_folder());
  std::map<std::string, std::string> damaged;
  for (const char* name : {"trend_logs.sqlite", "device_trend.sqlite"}) {
    const auto path = data_folder() / name;
    {
      auto db = Database::open(path);
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->exec("CREATE TABLE kept (x); INSERT INTO kept VALUES (1)"));
    }
    std::string bytes = bytes_of(path);
    for (std::size_t i = 0; i < 100; ++i) bytes[i] = static_cast<char>((i * 37 + 11) % 256);
    std::ofstream(path, std::ios::binary) << bytes;
    damaged[name] = bytes;
  }

  const json told = ok("init_trend_log_db");
  ASSERT_TRUE(told.is_string()) << told.dump();
  const std::string stamp = R"(\.unreadable-\d{14})";
  const auto quoted = [](const fs::path& path) {
    return std::regex_replace(path.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
  };
  const std::string logs = quoted(data_folder() / "trend_logs.sqlite");
  const std::string device = quoted(data_folder() / "device_trend.sqlite");
  EXPECT_TRUE(
      std::regex_match(told.get<std::string>(),
                       std::regex("The trend database " + logs +
                                  " could not be read \\(file is not a database\\)\\. "
                                  "It was kept unchanged as " +
                                  logs + stamp +
                                  "; a new empty one was made in its place\\.\n"
                                  "The device trend store " +
                                  device +
                                  " could not be read \\(.*file is not a "
                                  "database\\)\\. It was kept unchanged as " +
                                  device + stamp + "; a new empty one was made in its place\\.")))
      << told;
  // The old bytes lie under the names given.
  for (const auto& [name, bytes] : damaged) {
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(data_folder()))
      if (std::regex_match(entry.path().filename().string(), std::regex(quoted(name) + stamp)))
        aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u) << name;
    EXPECT_EQ(bytes_of(aside[0]), bytes);
  }

  EXPECT_EQ(ok("get_imported_files"), json::array());
  const auto a = write_file("a.csv", hourly_csv({"Supply"}, 1, 1, 0));
  EXPECT_EQ(ok("import_csv_files", {{"filePaths", {a}}})[0]["success"], true);
  EXPECT_EQ(ok("init_trend_log_db"), true);  // told once
}

// The device store keeps one unit's data: clearing another unit changes nothing, and a
// unit's clear empties a store that holds its chunks, also beside another unit's (a store
// from before the import claimed it whole), rollup included.
TEST_F(FileTrendThroughBridge, ClearDeviceTrendDataClearsTheNamedUnitsStore) {
  EXPECT_EQ(ok("clear_device_trend_data", {{"deviceId", "unit-a"}}), true);  // before set-up
  EXPECT_EQ(ok("init_trend_log_db"), true);
  const auto path = data_folder() / "device_trend.sqlite";
  const auto exec = [&](const std::string& sql) {
    auto db = Database::open(path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(sql)) << sql;
  };
  const auto count = [&](const std::string& sql) {
    auto db = Database::open(path);
    EXPECT_TRUE(db);
    auto query = db->prepare(sql);
    EXPECT_TRUE(query);
    (void)query->step();
    return query->column_int64(0);
  };
  const auto chunk = [](const std::string& device, const std::string& name) {
    return fmt::format(
        "INSERT INTO imported_trend_chunks VALUES ('{}', '{}', 1, 0, 1000, 1, NULL, '{}');", device,
        name, name);
  };
  exec(chunk("unit-a", "a.bin") + chunk("unit-b", "b.bin") +
       "INSERT INTO trend_rollup VALUES (1, 0, 0, 1.0, 10, 2.0);");
  EXPECT_EQ(ok("clear_device_trend_data", {{"deviceId", "unit-c"}}), true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM imported_trend_chunks"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trend_rollup"), 1);
  EXPECT_EQ(ok("clear_device_trend_data", {{"deviceId", "unit-a"}}), true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM imported_trend_chunks"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trend_rollup"), 0);
}

}  // namespace
}  // namespace corvane::trend
