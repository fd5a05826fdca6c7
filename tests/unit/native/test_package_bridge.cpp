// The native package commands through the loopback bridge.

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "history/history_state.hpp"
#include "native/native_area.hpp"
#include "support/temp_dir.hpp"
#include "trend/trend_log_state.hpp"
#include "unit/app/bridge_fixture.hpp"
#include "unit/native/package_fixture.hpp"

namespace corvane::native {
namespace {

using nlohmann::json;

// Drives the native package commands from a loopback client against a started application and
// checks the JSON replies and progress events. Set-up order matters: the temporary folder is
// redirected and an old staging folder planted in it before the start, because the start is what
// cleans it up. The state and the commands are also in place by then, and the client connects
// last. The tests then inspect good and bad packages, wait for the planted folder to vanish, and
// ask for exports that must fail without creating a file.
class PackageBridge : public corvane::testing::BridgeFixture {
 protected:
  void SetUp() override {
    // What a killed console's export left in the temporary folder, there before the start.
    ::setenv("TMPDIR", (temp / "tmp").c_str(), 1);
    std::filesystem::create_directories(leftover / "download-0.tmp");
    // Dated back an hour because a folder changed after this process started is left alone. The
    // date is set after the inner folder is created, since adding an entry renews the parent's
    // time.
    std::filesystem::last_write_time(
        leftover, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    app_.state().manage(trend::TrendLogState::create(history::HistoryState::create()));
    register_native_area(app_, dispatcher_);
    start();
    // 101 is the HTTP status for switching protocols, so the client's connection was upgraded and
    // not merely answered.
    ASSERT_EQ(client.open(port(), "main", token()), 101);
  }
  void TearDown() override { ::unsetenv("TMPDIR"); }
  corvane::testing::TempDir temp;
  // Initialised from `temp`, so it has to stay declared after it.
  const std::filesystem::path leftover =
      temp / "tmp" / ("corvane-native-export-" + std::string(32, '7'));
  corvane::testing::BridgeClient client;
};

TEST_F(PackageBridge, InspectAnswersTheBundleOrItsError) {
  testing::PackageParts parts;
  parts.includes_audit_history = false;
  const auto path = temp / "unit.cnf";
  parts.write(path);
  json reply = client.call("inspect_native_format", {{"filePath", path.string()}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  // `json` keeps its keys sorted, so this comparison covers the values but cannot notice their
  // order; the raw text is parsed again below for that.
  EXPECT_EQ(reply["value"], (json{{"bundleId", "bundle_01"},
                                  {"sourceAlias", "Unit A"},
                                  {"formatVersion", 2},
                                  {"includesAlarmHistory", true},
                                  {"includesAuditHistory", false}}));
  // Keys in their declared order on the wire.
  const auto wire = nlohmann::ordered_json::parse(client.last_text)["value"];
  std::vector<std::string> keys;
  for (const auto& item : wire.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"bundleId", "sourceAlias", "formatVersion",
                                            "includesAlarmHistory", "includesAuditHistory"}));

  // U+3000 is the ideographic space: a check for ASCII blanks alone would let the last case
  // through as a path.
  for (const char* blank : {"", "   ", "\t\u3000"}) {
    reply = client.call("inspect_native_format", {{"filePath", blank}});
    EXPECT_EQ(reply["error"], "Choose a Corvane Native Format package to inspect") << blank;
  }

  testing::PackageParts hostile;
  hostile.extra_members = {{"../outside.txt", "x"}};
  hostile.write(temp / "hostile.cnf");
  reply = client.call("inspect_native_format", {{"filePath", (temp / "hostile.cnf").string()}});
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], "Native package contains an invalid or duplicate ZIP entry");
  // Where `../outside.txt` would land if the member were unpacked next to the package.
  EXPECT_FALSE(std::filesystem::exists(temp.path().parent_path() / "outside.txt"));
}

// The console's start removes it, on a blocking thread of its own.
TEST_F(PackageBridge, StartRemovesLeftoverStagingFolders) {
  // The removal runs on another thread, so its effect is polled for. The loop ends as soon as the
  // folder is gone, and the minute only bounds a failing run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::filesystem::exists(leftover) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(leftover));
}

TEST_F(PackageBridge, ExportRefusesBadRequestsAndReportsAnUnreachableServer) {
  // The keys are in camel case here and in snake case in the second request, which gets as far as
  // the trend server. A path of two spaces counts as no path.
  json reply = client.call(
      "export_device_native_format",
      {{"request", {{"deviceId", "d1"}, {"ipAddress", "127.0.0.1"}, {"outputPath", "  "}}}});
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], "Choose a Corvane Native Format output path");

  // Nothing listens on the discard port: the plan request fails, after "Planning".
  ::setenv("TREND_LOCAL_SERVER_URL", "http://127.0.0.1:9", 1);
  const auto target = temp / "unit.cnf";
  reply = client.call("export_device_native_format", {{"request",
                                                       {{"device_id", "d1"},
                                                        {"ip_address", "127.0.0.1"},
                                                        {"output_path", target.string()},
                                                        {"passphrase", "correct horse battery"}}}});
  ::unsetenv("TREND_LOCAL_SERVER_URL");
  EXPECT_EQ(reply["ok"], false);
  // `rfind(text, 0) == 0` tests for a beginning; what follows it depends on the network error.
  EXPECT_EQ(reply["error"].get<std::string>().rfind("Trend-server request failed: ", 0), 0u)
      << reply.dump();
  EXPECT_FALSE(std::filesystem::exists(target));
  bool planning = false;
  // Messages without an event name fall back to an empty one and are skipped like other events.
  // One event with the planning stage is enough.
  for (const auto& message : client.seen) {
    if (message.value("event", "") != "trend-server-export-progress") continue;
    const json payload = message["payload"];
    planning = planning || payload["stage"] == "Planning secure package";
  }
  EXPECT_TRUE(planning);
}

}  // namespace
}  // namespace corvane::native
