// The native dataset commands through the loopback bridge and the shell's dispatcher, over
// a dataset imported into the console's own data folder; and the trend area's file-mode
// commands reading that dataset.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "history/history_state.hpp"
#include "native/dataset_commands.hpp"
#include "native/dataset_import_command.hpp"
#include "native/file_mode_reader.hpp"
#include "trend/trend_area.hpp"
#include "trend/trend_log_state.hpp"
#include "unit/app/bridge_fixture.hpp"
#include "unit/native/failing_statement.hpp"
#include "unit/native/native_fixture.hpp"
#include "unit/trend/python_csv.hpp"

namespace corvane::native::testing {
namespace {

using corvane::testing::BridgeClient;
using nlohmann::json;

// Reads in binary mode so that bytes compare exactly. A file that cannot be opened gives an empty
// string and no error.
std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Tests reach one store from two sides: through the client, as the page would, and directly
// through datasets() and keys, to import without the bridge, damage files or swap the master key.
class NativeBridgeTest : public corvane::testing::BridgeFixture {
 protected:
  // State is managed and commands are registered before start(), and the client connects last, so
  // the first call already finds its handlers and their state.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
    app_.state().manage(trend::TrendLogState::create(history::HistoryState::create()));
    // The app gets the same key store object the fixture holds, so a test that changes keys->key
    // changes what the next command reads.
    app_.state().manage<groups::NativeMasterKeyStore>(keys);
    trend::register_trend_area(app_, dispatcher_);
    // datasets() builds its path from this same folder name. The two have to stay in step, or the
    // tests would inspect a folder the commands do not use.
    const AppDataFolder folder = [root = temp.path() / "corvane-korbethimal"] {
      return Result<std::filesystem::path>(root);
    };
    register_native_dataset_commands(app_, dispatcher_, folder);
    register_file_mode_reader(app_, folder);
    // Packages by path, standing in for the package reader.
    register_native_import_command(
        dispatcher_, folder,
        [this](const std::string& path,
               const std::string& passphrase) -> Result<NativePackageContents> {
          // Recorded before the lookup, so the list also shows whether the package opener was
          // called at all, even for an unknown path.
          passphrases.push_back(passphrase);
          auto found = packages.find(path);
          if (found == packages.end()) return Err("Failed to open native package: " + path);
          return found->second.build();
        });
    start();
    // 101 is the HTTP status "Switching Protocols": the connection was accepted and upgraded to a
    // WebSocket.
    ASSERT_EQ(client.open(port(), "main", token()), 101);
  }

  std::filesystem::path datasets() const {
    return temp.path() / "corvane-korbethimal" / "native-datasets";
  }
  // Imports without the bridge, using the app's folder and key. A failed ASSERT leaves this helper
  // but not the calling test, which then goes on without a dataset.
  void import_small_package() {
    auto registry = open_native_registry(datasets(), *keys);
    ASSERT_TRUE(registry) << registry.error();
    auto imported = import_native_dataset(*registry, small_package().build());
    ASSERT_TRUE(imported) << imported.error();
  }
  // Returns the value even after a failed expectation, so the test carries on and shows later
  // mismatches too. The reply is not const, so an absent "value" reads as null.
  json ok(const std::string& cmd, json args = json::object()) {
    json reply = client.call(cmd, std::move(args));
    EXPECT_EQ(reply["ok"], true) << cmd << ": " << reply.dump();
    return reply["value"];
  }
  // If the error is not a string, the whole reply is returned in its place, and the caller's
  // comparison then prints what really came back.
  std::string error(const std::string& cmd, json args) {
    json reply = client.call(cmd, std::move(args));
    EXPECT_EQ(reply["ok"], false) << cmd << ": " << reply.dump();
    return reply["error"].is_string() ? reply["error"].get<std::string>() : reply.dump();
  }
  // Plain json objects sort their keys, which hides the order on the wire, so the raw text of the
  // last reply is parsed again with order kept. Call this straight after the command it checks,
  // before another reply replaces that text. The pointer starts inside "value": "/0" is its first
  // element.
  std::vector<std::string> last_keys(const std::string& pointer) {
    auto message = nlohmann::ordered_json::parse(client.last_text);
    const auto& value = message["value"][nlohmann::ordered_json::json_pointer(pointer)];
    std::vector<std::string> names;
    for (const auto& item : value.items()) names.push_back(item.key());
    return names;
  }

  corvane::testing::TempDir temp;
  // Maps the path given to the import command to the package it yields. A test may add entries of
  // its own, since the opener looks here at each import.
  std::map<std::string, TestPackage> packages{{"a.cnf", small_package("bundle-A")},
                                              {"b.cnf", small_package("bundle-B")}};
  std::vector<std::string> passphrases;
  std::shared_ptr<MemoryKeyStore> keys = std::make_shared<MemoryKeyStore>();
  BridgeClient client;
};

// Asking for the list or the source of an empty store succeeds; naming a dataset is what gets
// refused.
TEST_F(NativeBridgeTest, RefusalsBeforeAnyDatasetExists) {
  EXPECT_EQ(ok("get_native_datasets"), json::array());
  EXPECT_EQ(ok("get_file_data_source")["source"], "none");
  EXPECT_EQ(error("get_native_dataset_topics", {{"bundleId", "bundle-A"}}),
            "Native dataset database was not found");
  // Blank ids are worded differently by command: the topic listing calls them invalid, while
  // deletion takes them as nothing chosen.
  EXPECT_EQ(error("get_native_dataset_topics", {{"bundleId", "   "}}),
            "Native dataset bundle ID is invalid");
  EXPECT_EQ(error("delete_native_dataset", {{"bundleId", "   "}}),
            "Choose a native dataset to delete");
  // An id is not trimmed. A leading space makes " bundle-A" invalid and does not let it stand for
  // bundle-A.
  EXPECT_EQ(error("delete_native_dataset", {{"bundleId", " bundle-A"}}),
            "Native dataset bundle ID is invalid");
  EXPECT_EQ(error("delete_native_dataset", {{"bundleId", "bundle-A"}}),
            "Native dataset was not found");
  // The output path is a usable one, so the refusal can only concern the dataset.
  const std::string output = (temp.path() / "x.csv").string();
  EXPECT_EQ(
      error("export_native_log_csv",
            {{"request", {{"bundleId", "bundle-A"}, {"kind", "alarm"}, {"outputPath", output}}}}),
      "Native dataset database was not found");
}

// The request is checked before the registry or anything else is opened, in both spellings.
TEST_F(NativeBridgeTest, LogExportChecksItsRequestFirst) {
  // The dataset exists, so a refusal below cannot come from its absence.
  import_small_package();
  const std::string output = (temp.path() / "out" / "audit.csv").string();
  const auto refusal = [this](json request) {
    return error("export_native_log_csv", {{"request", std::move(request)}});
  };
  // The first request has both a blank bundle and an empty path, and the bundle is reported: it is
  // checked first. The kind is matched by case, so "Alarm" is refused. Paths are not trimmed
  // before the absolute-path check: "  /audit.csv" begins with spaces and thus counts as relative.
  // An existing folder is no valid output either.
  const struct {
    json request;
    std::string text;
  } cases[] = {
      {{{"bundleId", "  "}, {"kind", "audit"}, {"outputPath", ""}},
       "Choose a native dataset to export"},
      {{{"bundle_id", "bundle-A"}, {"kind", "audit"}, {"output_path", ""}},
       "Choose a CSV output path"},
      {{{"bundleId", "bundle-A"}, {"kind", "audit"}, {"outputPath", "   "}},
       "Choose a CSV output path"},
      {{{"bundleId", "bundle-A"}, {"kind", "audit"}, {"outputPath", "audit.csv"}},
       "Choose a valid CSV output path"},
      {{{"bundleId", "bundle-A"}, {"kind", "audit"}, {"outputPath", "  /audit.csv"}},
       "Choose a valid CSV output path"},
      {{{"bundleId", "bundle-A"}, {"kind", "Alarm"}, {"outputPath", output}},
       "Native log export kind must be alarm or audit"},
      {{{"bundleId", "bundle-A"}, {"kind", "audit"}, {"outputPath", temp.path().string()}},
       "Choose a valid CSV output path"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.request), c.text) << c.request.dump();
  // Nothing was written, neither in the working folder nor beside the output.
  EXPECT_FALSE(std::filesystem::exists("   "));
  EXPECT_FALSE(std::filesystem::exists("audit.csv"));
  EXPECT_FALSE(std::filesystem::exists(output));

  // The snake_case spellings, and a path with trailing spaces repeated as given.
  const json exported = ok("export_native_log_csv", {{"request",
                                                      {{"bundle_id", "bundle-A"},
                                                       {"kind", "alarm"},
                                                       {"output_path", output + "  "},
                                                       {"use_24_hour_time", true}}}});
  EXPECT_EQ(exported["rows_exported"], 1);  // the raise and its clear: one occurrence
  EXPECT_EQ(exported["output_path"], output + "  ");
  // The export also had to create the "out" folder, which nothing before it had made.
  EXPECT_TRUE(std::filesystem::is_regular_file(output + "  "));
}

// Follows one dataset from listing to deletion. The listing, the data source and the file on disk
// are looked at both before and after, since deletion has to change all three together.
TEST_F(NativeBridgeTest, ListsTopicsExportsAndDeletesADataset) {
  import_small_package();
  const json listed = ok("get_native_datasets");
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(last_keys("/0"),
            (std::vector<std::string>{"bundle_id", "source_alias", "created_at", "imported_at",
                                      "format_version", "start_epoch_ms", "end_epoch_ms",
                                      "topic_count", "chunk_count", "alarm_count", "audit_count"}));
  EXPECT_EQ(listed[0]["bundle_id"], "bundle-A");
  EXPECT_EQ(listed[0]["start_epoch_ms"], base_ms());
  EXPECT_EQ(listed[0]["alarm_count"], 2);

  // The source answer spells its keys in camelCase, unlike the snake_case rows of the dataset
  // list.
  const json source = ok("get_file_data_source");
  EXPECT_EQ(source["source"], "native");
  EXPECT_EQ(source["nativeBundleId"], "bundle-A");
  EXPECT_EQ(source["nativeSourceAlias"], "Plant 7");
  EXPECT_EQ(source["nativeAuditCount"], 2);

  const json topics = ok("get_native_dataset_topics", {{"bundleId", "bundle-A"}});
  EXPECT_EQ(last_keys("/0"), (std::vector<std::string>{"topic_id", "display_name", "mqtt_topic",
                                                       "unit", "category", "sample_count"}));
  // Object comparison ignores key order, so this checks the values and last_keys above checks the
  // order. Rows go by display name, which puts topic 2 ahead of topic 1, and an absent unit or
  // category arrives as null.
  EXPECT_EQ(topics, (json{{{"topic_id", 2},
                           {"display_name", "Return Temp"},
                           {"mqtt_topic", "plant/return"},
                           {"unit", nullptr},
                           {"category", nullptr},
                           {"sample_count", 1}},
                          {{"topic_id", 1},
                           {"display_name", "Supply Temp"},
                           {"mqtt_topic", "plant/supply"},
                           {"unit", "°C"},
                           {"category", "temps"},
                           {"sample_count", 2}}}));

  const auto output = temp.path() / "exports" / "audit.csv";
  // One request may mix the two spellings: snake_case for most fields here, camelCase for the time
  // format.
  const json exported = ok("export_native_log_csv", {{"request",
                                                      {{"bundle_id", "bundle-A"},
                                                       {"kind", "audit"},
                                                       {"output_path", output.string()},
                                                       {"use24HourTime", true}}}});
  EXPECT_EQ(exported, (json{{"success", true},
                            {"rows_exported", 2},
                            {"columns_exported", 8},
                            {"output_path", output.string()},
                            {"error", nullptr}}));
  const auto csv = corvane::testing::read_csv_with_python(output);
  // The header is a row to the CSV reader: 1 header and the 2 exported entries make 3, so rows[1]
  // is the first entry.
  ASSERT_EQ(csv.rows.size(), 3U);
  EXPECT_EQ(csv.rows[1][0], "Configuration Changed");
  bool completed = false;
  // Progress arrives as events among the replies the client has collected. The payload may be an
  // object or a string holding JSON, and both are taken. Once "Complete" has been seen the flag
  // stays set, whatever events follow.
  for (const auto& message : client.seen) {
    if (message.value("event", "") != "trend-server-export-progress") continue;
    const json& payload = message["payload"];
    const json progress = payload.is_string() ? json::parse(payload.get<std::string>()) : payload;
    completed = completed || progress["stage"] == "Complete";
  }
  EXPECT_TRUE(completed);

  EXPECT_EQ(ok("delete_native_dataset", {{"bundleId", "bundle-A"}}), nullptr);
  EXPECT_EQ(ok("get_native_datasets"), json::array());
  EXPECT_EQ(ok("get_file_data_source")["source"], "none");
  // Removing the row is not enough; the encrypted file has to go as well, or a later import of
  // bundle-A would be blocked by a file without a row.
  EXPECT_FALSE(std::filesystem::exists(datasets() / "bundles" / "bundle-A.sqlite"));
}

// After a successful import the store holds one dataset, the latest. A failed import must not cost
// the user the one already loaded.
TEST_F(NativeBridgeTest, ImportKeepsExactlyTheImportedDataset) {
  // Hands back the raw reply, since the cases below look at successes and failures alike.
  const auto import = [this](const std::string& path) {
    return client.call("import_native_format", {{"filePath", path}, {"passphrase", ""}});
  };
  EXPECT_EQ(import("  ")["error"], "Choose a Corvane Native Format package to import");
  EXPECT_EQ(import("missing.cnf")["error"], "Failed to open native package: missing.cnf");
  EXPECT_EQ(ok("get_native_datasets"), json::array());

  // Rows are trend samples and columns are topics: 3 samples across 2 topics.
  const json first = import("a.cnf");
  EXPECT_EQ(
      first["value"],
      (json{{"success", true}, {"rows_imported", 3}, {"columns_imported", 2}, {"error", nullptr}}))
      << first.dump();
  EXPECT_EQ(passphrases.back(), "");
  // The same package again is reopened, not doubled.
  EXPECT_EQ(import("a.cnf")["value"]["rows_imported"], 0);
  ASSERT_EQ(ok("get_native_datasets").size(), 1U);
  // Another package replaces it.
  EXPECT_EQ(import("b.cnf")["ok"], true);
  const json listed = ok("get_native_datasets");
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0]["bundle_id"], "bundle-B");
  EXPECT_EQ(ok("get_file_data_source")["nativeBundleId"], "bundle-B");
  // The replaced dataset leaves the disk too, not just the list.
  EXPECT_FALSE(std::filesystem::exists(datasets() / "bundles" / "bundle-A.sqlite"));
  // A package that fails halfway leaves the loaded dataset as it was.
  packages["bad.cnf"] = small_package("bundle-C");
  // The fault lies in a trend file of the package, so the import is already under way when it
  // stops. Bundle-B may therefore be removed only once its successor is complete.
  packages["bad.cnf"].failing_file = "trend/2024-03-05/2.bin.gz";
  EXPECT_EQ(import("bad.cnf")["ok"], false);
  EXPECT_EQ(ok("get_native_datasets")[0]["bundle_id"], "bundle-B");
  EXPECT_FALSE(std::filesystem::exists(datasets() / "bundles" / "bundle-C.partial.sqlite"));
}

// These commands name no bundle: they answer from the one dataset that import leaves in place.
TEST_F(NativeBridgeTest, FileModeCommandsReadTheImportedDataset) {
  ASSERT_EQ(ok("import_native_format", {{"filePath", "a.cnf"}, {"passphrase", ""}})["success"],
            true);
  // No trend-log database is open: the native branches do not need it.
  EXPECT_EQ(ok("get_trend_columns"), (json{{{"name", "Return Temp"}, {"count", 1}},
                                           {{"name", "Supply Temp"}, {"count", 2}}}));
  EXPECT_EQ(last_keys("/0"), (std::vector<std::string>{"name", "count"}));
  EXPECT_EQ(ok("get_trend_available_dates"), (json{"2024-03-05"}));
  EXPECT_EQ(ok("get_trend_date_range"), (json{"2024-03-05 14:07:00", "2024-03-05 14:07:02"}));
  // Samples in this dataset lie a second or more apart, far above the 1 ms limit, and the answer
  // for a native dataset is still false.
  EXPECT_EQ(ok("get_trend_has_large_gap", {{"maxGapMs", 1}}), false);

  // 14:07:01+01:00 ends the window an hour early; "%Y-%m-%d %H:%M:%S" is UTC.
  const auto graph = [this](const std::string& end) {
    return client.call("query_trend_data", {{"request",
                                             {{"column_names", {"Supply Temp", "Nope"}},
                                              {"start_time", "2024-03-05 14:07:00"},
                                              {"end_time", end},
                                              {"max_points", nullptr}}}});
  };
  // 15:07:01 at +01:00 is 14:07:01 UTC. Supply Temp has samples at 14:07:00 and 14:07:02, so one
  // falls inside the window and the original count is 1, not 2.
  json reply = graph("2024-03-05T15:07:01+01:00");
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(
      reply["value"],
      (json{
          {{"column_name", "Supply Temp"},
           {"data",
            {{{"timestamp", "2024-03-05 14:07:00"}, {"value", 1.0}, {"timestamp_ms", base_ms()}}}},
           {"downsampled", false},
           {"original_count", 1}},
          {{"column_name", "Nope"},
           {"data", json::array()},
           {"downsampled", false},
           {"original_count", 0}}}));
  EXPECT_EQ(last_keys("/0"),
            (std::vector<std::string>{"column_name", "data", "downsampled", "original_count"}));
  EXPECT_EQ(last_keys("/0/data/0"),
            (std::vector<std::string>{"timestamp", "value", "timestamp_ms"}));
  // A date alone is refused, not read as midnight, so a caller has to send the time of day as
  // well.
  EXPECT_EQ(graph("2024-03-05")["error"], "Invalid native graph timestamp: 2024-03-05");
  EXPECT_EQ(graph("2024-03-05 14:06:00")["error"],
            "Native graph start time must not be after its end time");

  const json alarms = ok("query_file_alarm_logs", {{"limit", -1}});
  ASSERT_EQ(alarms.size(), 2U);
  EXPECT_EQ(last_keys("/0"), (std::vector<std::string>{"tsMs", "timeText", "event", "level",
                                                       "alarmName", "topic", "detail", "raw"}));
  EXPECT_EQ(alarms[0]["tsMs"], base_ms() + 60'000);  // newest first
  EXPECT_EQ(alarms[0]["event"], "Cleared");
  EXPECT_EQ(alarms[1]["level"], "Critical");
  EXPECT_EQ(ok("query_file_alarm_logs", {{"limit", 1}}).size(), 1U);
  // The bound is exclusive: Cleared lies at exactly base_ms() + 60,000 and is left out, so Raised
  // comes first. A page can thus pass on the time of its oldest row without getting that row
  // again.
  EXPECT_EQ(ok("query_file_alarm_logs", {{"beforeTsMs", base_ms() + 60'000}})[0]["event"],
            "Raised");
  // The stored level is "Critical"; the filter compares by case and finds nothing, which is an
  // empty list and no error.
  EXPECT_EQ(ok("query_file_alarm_logs", {{"level", "critical"}}), json::array());

  const auto output = temp.path() / "exports" / "trend.csv";
  // Fields in more are merged over the base request, adding to it or replacing what is there.
  const auto export_request = [&](json more) {
    json request = {{"column_names", {"Supply Temp", "Return Temp"}},
                    {"output_path", output.string()},
                    {"forward_fill", false}};
    request.update(more);
    return client.call("export_file_trend_csv", {{"request", request}});
  };
  reply = export_request(json::object());
  // Rows are distinct timestamps across the chosen topics: 14:07:00, :01 and :02 make 3. The
  // timestamp column is not counted among the 2 columns.
  EXPECT_EQ(reply["value"], (json{{"success", true},
                                  {"rows_exported", 3},
                                  {"columns_exported", 2},
                                  {"output_path", output.string()},
                                  {"error", nullptr}}))
      << reply.dump();
  const auto csv = corvane::testing::read_csv_with_python(output);
  // Columns follow the request, not the alphabetical topic list. With forward_fill off, a topic
  // without a sample at a time leaves its cell empty and does not repeat the earlier value.
  EXPECT_EQ(csv.rows,
            (std::vector<std::vector<std::string>>{{"timestamp", "Supply Temp", "Return Temp"},
                                                   {"2024-03-05 14:07:00", "1.0", ""},
                                                   {"2024-03-05 14:07:01", "", "5"},
                                                   {"2024-03-05 14:07:02", "2.0", ""}}));
  // All samples are from 2024-03-05, so choosing the next day leaves nothing. That is an error,
  // not a file with just a header.
  EXPECT_EQ(export_request({{"selected_dates", {"2024-03-06"}}})["error"],
            "No native trend data matched the selected data points and days");
}

// What the master key does not read (bytes written over, or a key the credential store no
// longer holds) is set aside by the trend page's set-up, which says where it lies: a dataset
// file loses its row, and the package imports again; a registry takes its whole folder aside
// and a new empty one begins. Nothing is deleted or written over.
TEST_F(NativeBridgeTest, SetUpSetsAsideWhatTheKeyDoesNotRead) {
  namespace fs = std::filesystem;
  // Opening for both reading and writing keeps the rest of the file; an output-only stream would
  // truncate it. The first 100 bytes include the salt SQLCipher stores at the start, so the right
  // key no longer opens the file.
  const auto damage = [](const fs::path& path) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.write(std::string(100, '\x5a').data(), 100);
  };
  // The suffix after ".unreadable-" is not known beforehand, so entries are matched by their
  // start. This serves a dataset file and the whole datasets folder alike, as it searches the
  // parent of the path it is given.
  const auto aside_of = [](const fs::path& path) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
      if (entry.path().filename().string().starts_with(path.filename().string() + ".unreadable-"))
        found.push_back(entry.path());
    return found;
  };
  ASSERT_EQ(ok("import_native_format", {{"filePath", "a.cnf"}, {"passphrase", ""}})["success"],
            true);
  const auto dataset = datasets() / "bundles" / "bundle-A.sqlite";
  damage(dataset);
  // Taken after the damage: what is set aside must equal the damaged file, byte for byte.
  const std::string bytes = bytes_of(dataset);

  // Set-up answers true when there is nothing to tell and a text when something was set aside,
  // hence the check for a string.
  json told = ok("init_trend_log_db");
  ASSERT_TRUE(told.is_string()) << told.dump();
  auto aside = aside_of(dataset);
  ASSERT_EQ(aside.size(), 1u);
  // The alias "Plant 7" can still be named because the registry, unlike the dataset file, is
  // readable.
  EXPECT_EQ(told, "The native dataset file of \"Plant 7\" " + dataset.string() +
                      " could not be read (Native database key verification failed: file is not "
                      "a database). It was kept unchanged as " +
                      aside[0].string() +
                      "; it was taken off the datasets: import its package again to see its "
                      "data.");
  EXPECT_EQ(bytes_of(aside[0]), bytes);
  EXPECT_EQ(ok("get_native_datasets"), json::array());
  EXPECT_EQ(ok("get_file_data_source")["source"], "none");
  EXPECT_EQ(ok("init_trend_log_db"), true);  // told once
  // This import works because set-up took away both the row and the file. A file left without its
  // row would have blocked it.
  ASSERT_EQ(ok("import_native_format", {{"filePath", "a.cnf"}, {"passphrase", ""}})["success"],
            true);

  damage(datasets() / "registry.sqlite");
  told = ok("init_trend_log_db");
  ASSERT_TRUE(told.is_string()) << told.dump();
  aside = aside_of(datasets());
  // The search now runs beside the datasets folder, so the dataset file set aside inside it
  // earlier is not counted.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(told, "The native dataset folder " + datasets().string() +
                      " could not be read (registry.sqlite: Native database key verification "
                      "failed: file is not a database). It was kept unchanged as " +
                      aside[0].string() + "; a new empty one was made in its place.");
  // The bundle file moves along with its registry although it is undamaged itself, since a dataset
  // counts as present only with a row.
  EXPECT_TRUE(fs::exists(aside[0] / "bundles" / "bundle-A.sqlite"));
  EXPECT_EQ(ok("get_native_datasets"), json::array());
  EXPECT_EQ(ok("get_file_data_source")["source"], "none");
  EXPECT_TRUE(fs::is_regular_file(datasets() / "registry.sqlite"));
}

// The folders set aside from the datasets folder `root` under `infix`.
std::set<std::filesystem::path> folders_aside(const std::filesystem::path& root,
                                              const std::string& infix = ".unreadable-") {
  // Returns a set because new_folder needs sorted input. The live folder is not among the results,
  // as its name lacks the infix.
  std::set<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(root.parent_path()))
    if (entry.path().filename().string().starts_with(root.filename().string() + infix))
      found.insert(entry.path());
  return found;
}

// The one folder in `after` and not in `before`.
std::filesystem::path new_folder(const std::set<std::filesystem::path>& before,
                                 const std::set<std::filesystem::path>& after) {
  std::vector<std::filesystem::path> added;
  // set_difference requires both ranges in the same order, which std::set provides. Folders in
  // before that have since gone are ignored; the result holds additions alone.
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(added));
  // A fatal ASSERT is not allowed in a function that returns a value, so the count is expected and
  // an empty path stands for "none".
  EXPECT_EQ(added.size(), 1u);
  return added.empty() ? std::filesystem::path() : added.front();
}

// A registry damaged below its first page (a page zeroed, one byte flipped) is set aside
// whole, by set-up or by the first command that meets the damage, and the next command
// works on a new empty folder. Nothing is deleted; a folder set aside for damage never
// comes back.
TEST_F(NativeBridgeTest, ARegistryDamagedBelowItsFirstPageIsSetAside) {
  namespace fs = std::filesystem;
  // The damage starts past this many bytes. The first page stays whole, so the key check passes
  // and the fault shows when a later page is read.
  constexpr std::streamoff k_page = 4096;
  const auto registry = [this] { return datasets() / "registry.sqlite"; };
  // In each case write does the damage and meet runs the command that has to notice it. They are
  // kept apart so the loop can record the damaged bytes and the folders already aside in between.
  const struct {
    const char* damage;
    std::function<void()> write;
    std::function<json()> meet;  // what the page is told
  } cases[] = {
      {"page 2 zeroed, found by set-up",
       [&] {
         std::fstream file(registry(), std::ios::in | std::ios::out | std::ios::binary);
         // Offset 4096 is the first byte after page 1; one full page of zeros goes there and the
         // rest of the file is kept.
         file.seekp(k_page);
         file.write(std::string(k_page, '\0').data(), k_page);
       },
       [&] { return ok("init_trend_log_db"); }},
      {"a byte of the dataset list flipped, met by the listing",
       [&] {
         // Set-up runs while the registry is still whole and has nothing to tell, so the message
         // that follows can be laid to the listing.
         EXPECT_EQ(ok("init_trend_log_db"), true);
         std::fstream file(registry(), std::ios::in | std::ios::out | std::ios::binary);
         // 2 * 4096 + 100 = 8292, which is 100 bytes into the third page.
         file.seekg(2 * k_page + 100);
         char byte = 0;
         file.read(&byte, 1);
         // Exclusive-or with one bit changes the byte whatever its value was. SQLCipher
         // authenticates its pages, so even a single bit is noticed when the page is read.
         byte = static_cast<char>(byte ^ 0x10);
         // The read moved the position one byte on, and a file stream needs a seek between reading
         // and writing. Without it the wrong byte would be hit.
         file.seekp(2 * k_page + 100);
         file.write(&byte, 1);
       },
       [&] { return json(error("get_native_datasets", json::object())); }},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.damage);
    ASSERT_EQ(ok("import_native_format", {{"filePath", "a.cnf"}, {"passphrase", ""}})["success"],
              true);
    one.write();
    const std::string damaged = bytes_of(registry());
    // Both rounds share one temporary folder, so the folder set aside in the first is still there
    // in the second. The new one is found by comparing before and after.
    const auto before = folders_aside(datasets());

    const json told = one.meet();
    ASSERT_TRUE(told.is_string()) << told.dump();
    const fs::path aside = new_folder(before, folders_aside(datasets()));
    // Paths may hold characters with a meaning in a regular expression, such as the dot, so each
    // of those gets a backslash in front.
    const auto quoted = [](const fs::path& path) {
      return std::regex_replace(path.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    };
    // The middle of the message is matched loosely: whatever detail the database library gives, it
    // has to end in "malformed". The folder names and the rest are fixed.
    EXPECT_TRUE(std::regex_match(
        told.get<std::string>(),
        std::regex("The native dataset folder " + quoted(datasets()) +
                   R"( could not be read \(registry\.sqlite: [^()]*malformed\)\. It was kept )"
                   "unchanged as " +
                   quoted(aside) + "; a new empty one was made in its place\\.")))
        << told;
    // Being set aside must not repair or rewrite anything: the registry is still the damaged one,
    // byte for byte.
    EXPECT_EQ(bytes_of(aside / "registry.sqlite"), damaged);
    EXPECT_TRUE(fs::exists(aside / "bundles" / "bundle-A.sqlite"));
    EXPECT_EQ(ok("get_native_datasets"), json::array());
    EXPECT_EQ(ok("init_trend_log_db"), true);  // told once
  }
}

// The dataset key gone from the credential store and put back: set-up makes a new key and
// sets the folder the new key cannot read aside, saying so; with the old key back, the
// folder the key reads comes back in place of the empty one, also kept. Nothing is lost and
// no folder needs renaming by hand.
TEST_F(NativeBridgeTest, DatasetsComeBackWhenTheirKeyIsPutBack) {
  namespace fs = std::filesystem;
  ASSERT_EQ(ok("import_native_format", {{"filePath", "a.cnf"}, {"passphrase", ""}})["success"],
            true);
  // A separate copy, as the store's own key is reset next. It is cloned again below when the key
  // is put back.
  const auto old_key = keys->key->clone();

  // An empty store makes set-up create a key, and the registry written with the old one then fails
  // verification.
  keys->key.reset();
  auto before = folders_aside(datasets());
  json told = ok("init_trend_log_db");
  const fs::path first = new_folder(before, folders_aside(datasets()));
  // The verification error is the same as for a damaged file. What differs is the end of the
  // message, which names the absent key as the cause and says how to undo it.
  EXPECT_EQ(told, "The native dataset folder " + datasets().string() +
                      " could not be read (registry.sqlite: Native database key verification "
                      "failed: file is not a database). It was kept unchanged as " +
                      first.string() +
                      "; the credential store held no dataset key, so a new one was made with "
                      "a new empty folder; put the earlier key back in the credential store and "
                      "the folder comes back.");
  EXPECT_EQ(ok("get_native_datasets"), json::array());
  EXPECT_EQ(ok("init_trend_log_db"), true);

  // Now the live folder is the one the key does not read, as it was made with the new key. Set-up
  // moves it aside and puts the first folder in its place, both in one run.
  keys->key = old_key.clone();
  before = folders_aside(datasets());
  told = ok("init_trend_log_db");
  // The first folder has left the set by now, but the comparison looks at additions alone, so the
  // result is the folder just set aside.
  const fs::path second = new_folder(before, folders_aside(datasets()));
  EXPECT_EQ(told, "The native dataset folder " + datasets().string() +
                      " could not be read (registry.sqlite: Native database key verification "
                      "failed: file is not a database). It was kept unchanged as " +
                      second.string() + "; the folder " + first.string() +
                      ", set aside earlier, opens with the dataset key and was put back in its "
                      "place with its 1 dataset.");
  const json listed = ok("get_native_datasets");
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["bundle_id"], "bundle-A");
  // Listing reads the registry alone. Asking for topics also opens the dataset file, whose key is
  // derived from the master key, and so shows that the data itself is readable again.
  EXPECT_FALSE(ok("get_native_dataset_topics", {{"bundleId", "bundle-A"}}).empty());
  EXPECT_TRUE(fs::is_regular_file(second / "registry.sqlite"));  // the empty one, kept
  EXPECT_EQ(ok("init_trend_log_db"), true);
}

// A folder an earlier run set aside that the key reads comes back once the live folder holds
// no dataset, the empty one kept beside it; a live folder that holds a dataset is never
// replaced.
TEST_F(NativeBridgeTest, AFolderSetAsideEarlierComesBackOnlyInPlaceOfAnEmptyOne) {
  namespace fs = std::filesystem;
  ASSERT_EQ(ok("import_native_format", {{"filePath", "a.cnf"}, {"passphrase", ""}})["success"],
            true);
  // The name imitates one given by an earlier run: a 14-digit stamp of year, month, day and time.
  // The stamp also decides which folder is newer.
  const fs::path earlier = datasets().string() + ".unreadable-20240101000000";
  fs::rename(datasets(), earlier);
  // With the folder renamed away, this import starts a new live folder, now holding bundle-B.
  ASSERT_EQ(ok("import_native_format", {{"filePath", "b.cnf"}, {"passphrase", ""}})["success"],
            true);

  // The earlier folder is readable, but bringing it back would push bundle-B out of view, so
  // set-up leaves both alone and has nothing to tell.
  EXPECT_EQ(ok("init_trend_log_db"), true);
  EXPECT_EQ(ok("get_native_datasets")[0]["bundle_id"], "bundle-B");
  EXPECT_TRUE(fs::is_directory(earlier));

  // Deleting the last dataset is what makes the live folder replaceable; the next set-up then
  // swaps the two.
  EXPECT_EQ(ok("delete_native_dataset", {{"bundleId", "bundle-B"}}), nullptr);
  const json told = ok("init_trend_log_db");
  // The folder that gave way was readable and merely empty, so it is filed under ".empty-" and not
  // among the unreadable ones.
  const auto kept = folders_aside(datasets(), ".empty-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(told, "The native dataset folder " + earlier.string() +
                      ", set aside earlier, opens with the dataset key again: it was put back "
                      "as " +
                      datasets().string() +
                      " with its 1 dataset, and the empty folder that stood there was kept as " +
                      kept.begin()->string() + ".");
  EXPECT_EQ(ok("get_native_datasets")[0]["bundle_id"], "bundle-A");
  EXPECT_FALSE(fs::exists(earlier));
  EXPECT_TRUE(fs::is_regular_file(*kept.begin() / "registry.sqlite"));
}

// Of several folders set aside earlier that the key reads, the newest comes back in place of
// an empty one: by the time in its name, then by the number after it ("-10" after "-2"). A
// newer folder the key does not read is passed over.
TEST_F(NativeBridgeTest, TheNewestFolderSetAsideThatTheKeyReadsComesBack) {
  namespace fs = std::filesystem;
  packages.emplace("c.cnf", small_package("bundle-C"));
  // The stamp is the text after ".unreadable-" and may end in a number of its own. For an
  // unreadable folder the registry is overwritten after the move.
  struct Aside {
    const char* stamp;
    const char* package;
    bool unreadable = false;
  };
  // The order of making does not match the order of age, so picking the last one made would fail.
  // In the second case sorting by text would fail too: "-10" sorts before "-2", yet 10 is the
  // higher number and bundle-C has to come back.
  const struct {
    const char* what;
    std::vector<Aside> folders;  // set aside in this order
    const char* back;            // the bundle that comes back
  } cases[] = {
      {"a later second",
       {{"20240101000000", "a.cnf"}, {"20240102000000", "b.cnf"}, {"20231231235959", "c.cnf"}},
       "bundle-B"},
      {"numbered within one second",
       {{"20240101000000-10", "c.cnf"}, {"20240101000000", "a.cnf"}, {"20240101000000-2", "b.cnf"}},
       "bundle-C"},
      {"a later second before a higher number",
       {{"20240101000000-3", "a.cnf"}, {"20250101000000", "b.cnf"}, {"20240101000000-2", "c.cnf"}},
       "bundle-B"},
      {"the newest unreadable",
       {{"20240101000000", "a.cnf"},
        {"20240103000000", "c.cnf", true},
        {"20240102000000", "b.cnf"}},
       "bundle-B"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.what);
    std::map<std::string, fs::path> folder_of;
    for (const auto& aside : one.folders) {
      ASSERT_EQ(
          ok("import_native_format", {{"filePath", aside.package}, {"passphrase", ""}})["success"],
          true);
      const fs::path folder = datasets().string() + ".unreadable-" + aside.stamp;
      // Moving the live folder away lets the next import start a new one; otherwise it would
      // replace the dataset just imported.
      fs::rename(datasets(), folder);
      // The stream truncates the registry and leaves plain text that the key cannot open. The
      // bundle file stays, so the folder still looks like a full store from outside.
      if (aside.unreadable) std::ofstream(folder / "registry.sqlite") << "not a registry";
      // Derives the bundle id from the package name: "a.cnf" gives "A" and so "bundle-A". toupper
      // returns an int, and the cast keeps a letter from being appended as a number.
      folder_of[std::string("bundle-") + static_cast<char>(std::toupper(aside.package[0]))] =
          folder;
    }
    EXPECT_EQ(ok("get_native_datasets"), json::array());  // a new empty folder

    const json told = ok("init_trend_log_db");
    ASSERT_TRUE(told.is_string()) << told.dump();
    // The comma belongs to the check. Without it, a path ending in 20240101000000 would also match
    // the start of one ending in 20240101000000-10.
    EXPECT_TRUE(told.get<std::string>().starts_with("The native dataset folder " +
                                                    folder_of.at(one.back).string() + ","))
        << told;
    const json listed = ok("get_native_datasets");
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["bundle_id"], std::string(one.back));
    // Just the chosen folder has moved from its place. The others, the unreadable one included,
    // stay under their names.
    for (const auto& [bundle, folder] : folder_of)
      EXPECT_EQ(fs::exists(folder), bundle != one.back) << folder;

    // Folders left from this round would be candidates in the next and could win by their stamp,
    // so both kinds are cleared.
    for (const auto& infix : {".unreadable-", ".empty-"})
      for (const auto& folder : folders_aside(datasets(), infix)) fs::remove_all(folder);
    // The live folder goes too, so the next round's first import begins without a dataset from
    // this one.
    fs::remove_all(datasets());
  }
}

// CSV data and a native dataset are not held side by side: the import command looks for loaded CSV
// data before it turns to the package.
TEST_F(NativeBridgeTest, ImportIsRefusedWhileCsvDataIsLoaded) {
  EXPECT_EQ(ok("init_trend_log_db"), true);
  const auto csv = temp.path() / "a.csv";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the import reads it.
  std::ofstream(csv) << "timestamp,Supply\n2024-01-01 00:00:00,1\n2024-01-01 01:00:00,2\n";
  ASSERT_EQ(ok("import_csv_files", {{"filePaths", {csv.string()}}})[0]["success"], true);
  EXPECT_EQ(error("import_native_format", {{"filePath", "a.cnf"}, {"passphrase", "x"}}),
            "Delete the current CSV data before importing a Corvane Native Format package.");
  EXPECT_TRUE(passphrases.empty());  // refused before the package was opened
}

// A history statement that fails to start is named in the answer.
TEST_F(NativeBridgeTest, LogExportNamesAHistoryThatCouldNotBeRead) {
  import_small_package();
  const std::string output = (temp.path() / "audit.csv").string();
  // The text picks out the audit query by the start of its SELECT, so it has to follow that query
  // if its wording changes. The guard stays in force until the end of the test.
  FailingStatement failing("SELECT audit.ts_ms", 1);
  EXPECT_EQ(
      error("export_native_log_csv",
            {{"request", {{"bundleId", "bundle-A"}, {"kind", "audit"}, {"outputPath", output}}}}),
      "Failed to read native audit history: interrupted");
  // A failed read must not leave an output file behind, which could pass for a finished export
  // with no entries.
  EXPECT_FALSE(std::filesystem::exists(output));
}

}  // namespace
}  // namespace corvane::native::testing
