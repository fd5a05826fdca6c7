// The native dataset commands through the loopback bridge and the shell's dispatcher, over
// a dataset imported into the console's own data folder.

#include <cstdlib>

#include <gtest/gtest.h>

#include "history/history_state.hpp"
#include "native/native_area.hpp"
#include "trend/trend_area.hpp"
#include "trend/trend_log_state.hpp"
#include "unit/app/bridge_fixture.hpp"
#include "unit/native/native_fixture.hpp"
#include "unit/trend/python_csv.hpp"

namespace corvane::native::testing {
namespace {

using corvane::testing::BridgeClient;
using nlohmann::json;

class NativeBridgeTest : public corvane::testing::BridgeFixture {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
    app_.state().manage(trend::TrendLogState::create(history::HistoryState::create()));
    app_.state().manage<groups::NativeMasterKeyStore>(keys);
    trend::register_trend_area(app_, dispatcher_);
    register_native_area(app_, dispatcher_);
    start();
    ASSERT_EQ(client.open(port(), "main", token()), 101);
  }

  std::filesystem::path datasets() const {
    return temp.path() / "corvane-korbethimal" / "native-datasets";
  }
  void import_small_package() {
    auto registry = open_native_registry(datasets(), *keys);
    ASSERT_TRUE(registry) << registry.error();
    auto imported = import_native_dataset(*registry, small_package().build());
    ASSERT_TRUE(imported) << imported.error();
  }
  json ok(const std::string& cmd, json args = json::object()) {
    json reply = client.call(cmd, std::move(args));
    EXPECT_EQ(reply["ok"], true) << cmd << ": " << reply.dump();
    return reply["value"];
  }
  std::string error(const std::string& cmd, json args) {
    json reply = client.call(cmd, std::move(args));
    EXPECT_EQ(reply["ok"], false) << cmd << ": " << reply.dump();
    return reply["error"].is_string() ? reply["error"].get<std::string>() : reply.dump();
  }
  std::vector<std::string> last_keys(const std::string& pointer) {
    auto message = nlohmann::ordered_json::parse(client.last_text);
    const auto& value = message["value"][nlohmann::ordered_json::json_pointer(pointer)];
    std::vector<std::string> names;
    for (const auto& item : value.items()) names.push_back(item.key());
    return names;
  }

  corvane::testing::TempDir temp;
  std::shared_ptr<MemoryKeyStore> keys = std::make_shared<MemoryKeyStore>();
  BridgeClient client;
};

TEST_F(NativeBridgeTest, RefusalsBeforeAnyDatasetExists) {
  EXPECT_EQ(ok("get_native_datasets"), json::array());
  EXPECT_EQ(ok("get_file_data_source")["source"], "none");
  EXPECT_EQ(error("get_native_dataset_topics", {{"bundleId", "bundle-A"}}),
            "Native dataset database was not found");
  EXPECT_EQ(error("get_native_dataset_topics", {{"bundleId", "   "}}),
            "Native dataset bundle ID is invalid");
  EXPECT_EQ(error("delete_native_dataset", {{"bundleId", "   "}}),
            "Choose a native dataset to delete");
  EXPECT_EQ(error("delete_native_dataset", {{"bundleId", " bundle-A"}}),
            "Native dataset bundle ID is invalid");
  EXPECT_EQ(error("delete_native_dataset", {{"bundleId", "bundle-A"}}),
            "Native dataset was not found");
  EXPECT_EQ(error("export_native_log_csv",
                  {{"request",
                    {{"bundleId", "bundle-A"}, {"kind", "alarm"}, {"outputPath", "x.csv"}}}}),
            "Native dataset database was not found");
}

TEST_F(NativeBridgeTest, ListsTopicsExportsAndDeletesADataset) {
  import_small_package();
  const json listed = ok("get_native_datasets");
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(last_keys("/0"),
            (std::vector<std::string>{"bundle_id", "source_alias", "created_at", "imported_at",
                                      "format_version", "start_epoch_ms", "end_epoch_ms",
                                      "topic_count", "chunk_count", "alarm_count",
                                      "audit_count"}));
  EXPECT_EQ(listed[0]["bundle_id"], "bundle-A");
  EXPECT_EQ(listed[0]["start_epoch_ms"], base_ms());
  EXPECT_EQ(listed[0]["alarm_count"], 2);

  const json source = ok("get_file_data_source");
  EXPECT_EQ(source["source"], "native");
  EXPECT_EQ(source["nativeBundleId"], "bundle-A");
  EXPECT_EQ(source["nativeSourceAlias"], "Plant 7");
  EXPECT_EQ(source["nativeAuditCount"], 2);

  const json topics = ok("get_native_dataset_topics", {{"bundleId", "bundle-A"}});
  EXPECT_EQ(last_keys("/0"), (std::vector<std::string>{"topic_id", "display_name", "mqtt_topic",
                                                       "unit", "category", "sample_count"}));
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
  ASSERT_EQ(csv.rows.size(), 3U);
  EXPECT_EQ(csv.rows[1][0], "Configuration Changed");
  bool completed = false;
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
  EXPECT_FALSE(std::filesystem::exists(datasets() / "bundles" / "bundle-A.sqlite"));
}

}  // namespace
}  // namespace corvane::native::testing
