// A native export end to end through the loopback bridge: a unit's package exported from
// the simulated trend server, the written file inspected, imported, and its data read back
// by the file-mode trend commands.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/agent_replies.hpp"
#include "auth/auth_client.hpp"
#include "history/history_state.hpp"
#include "native/native_area.hpp"
#include "support/trend_server.hpp"
#include "trend/trend_area.hpp"
#include "trend/trend_log_state.hpp"
#include "trend/trend_server_access.hpp"
#include "unit/app/bridge_fixture.hpp"
#include "unit/auth/auth_test_support.hpp"
#include "unit/native/native_fixture.hpp"
#include "unit/native/package_fixture.hpp"

namespace corvane::native::testing {
namespace {

using corvane::testing::test_ip;
using corvane::testing::TrendServerPeer;
using nlohmann::json;
namespace fs = std::filesystem;

// Timestamps in the tests are offsets from this midnight. 10:00 is 36,000,000 ms later, so the
// first value lies at 1714557600000.
constexpr std::int64_t k_day_start = 1'714'521'600'000;  // 2024-05-01 00:00:00 UTC
constexpr char k_passphrase[] = "correct horse battery";

// Each test gets its own temporary folder, simulated server and started app, and drives the export
// commands through the bridge client. Tests steer the server with text commands such as "fail" and
// "stall", then judge the outcome from the reply, the files on disk and the server's request log.
class NativeExportEndToEnd : public corvane::testing::BridgeFixture {
 protected:
  // The environment, the settings and the managed states are put in place before the areas are
  // registered and the app starts. The closing assertion expects the WebSocket upgrade status 101;
  // a failure there is fatal, so the test body does not run without a connection.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
    ::setenv("TMPDIR", (temp.path() / "tmp").c_str(), 1);
    // TMPDIR points here, so the folder has to exist before an export stages anything. Keeping it
    // apart from the other test data lets a test check that it is empty afterwards.
    std::filesystem::create_directories(temp.path() / "tmp");
    server = std::make_unique<TrendServerPeer>(temp.path() / "peer", test_ip(76, 1));
    ::setenv("TREND_LOCAL_SERVER_URL", server->base_url().c_str(), 1);
    ::setenv("TREND_LOCAL_DEV_TOKEN", "dev-token", 1);
    // The fixture keeps its own pointer to the settings handed to the app, which lets a test
    // change a timeout after the app has started.
    settings = std::make_shared<trend::TrendServerSettings>();
    // The server presents a certificate from its own authority, so the client must be given that
    // authority to accept the connection.
    settings->client.ca_pem = server->ca_pem();
    app_.state().manage(settings);
    app_.state().manage(trend::TrendLogState::create(history::HistoryState::create()));
    // The explicit template argument registers the in-memory store under the interface type rather
    // than under its concrete type.
    app_.state().manage<groups::NativeMasterKeyStore>(std::make_shared<MemoryKeyStore>());
    trend::register_trend_area(app_, dispatcher_);
    register_native_area(app_, dispatcher_);
    start();
    ASSERT_EQ(client.open(port(), "main", token()), 101);
  }
  void TearDown() override {
    // Environment variables belong to the process, so without this a later test in the same binary
    // would still see this server's address and token.
    for (const char* name : {"TREND_LOCAL_SERVER_URL", "TREND_LOCAL_DEV_TOKEN", "TMPDIR"})
      ::unsetenv(name);
  }

  // What the unit offers: topic 7 with three values a minute apart from 10:00 and topic 42
  // without trend data, the day's manifest, the viewer records (one alarm, one audit) and
  // a sealed support payload. The server writes the requested bundle id into the plan and
  // the viewer records.
  void serve_unit_package() {
    // The count in the header, 3, must agree with the values that follow. Their offsets are
    // milliseconds from the header's start time: 0, 60,000 and 120,000 give 10:00, 10:01 and
    // 10:02.
    const auto chunk = ChunkEncoder()
                           .header(0, 7, k_day_start + 36'000'000, 3)
                           .sparse_value(0, 21.5F)
                           .sparse_value(60'000, 22.0F)
                           .sparse_value(120'000, 22.5F)
                           .bytes();
    const std::string source_path = "2024-05-01/chunks/topic_007.bin";
    // The server path ends in the same source path that the plan lists, because the export fetches
    // each file by that path under native-export/files.
    server->put_file("native-export/files/" + source_path, chunk);
    records::NativeExportPlan plan;
    plan.format = "corvane-native";
    plan.version = 2;
    plan.bundle_id = std::string(32, '0');
    plan.created_at = parts.created_at;
    plan.source_alias = parts.source_alias;
    plan.capabilities = {true, true, true};
    plan.support_recipient = {1, "support-recipient-v1-" + std::string(64, 'a')};
    plan.topics = parts.topics();
    // Each entry names the path inside the package, the path to fetch, and the size and SHA-256 of
    // the content. Size and hash are taken from the bytes served above, so changing the chunk
    // keeps the plan consistent.
    plan.files.push_back({"public/data/" + source_path, source_path, chunk.size(),
                          hex_encode(crypto::sha256(chunk))});
    // The parse result is dereferenced unchecked, so the day manifest from the package parts has
    // to be valid.
    plan.manifests.push_back(*records::from_text<records::Manifest>(parts.day_manifest()));
    server->put_text("native-export/plan.json", records::to_compact(plan));
    server->put_text("native-export/viewer.jsonl", parts.standard_envelope());
    server->put_text("native-export/support.bin", parts.support);
  }

  json call(const std::string& cmd, json args = json::object()) {
    return client.call(cmd, std::move(args));
  }
  // A refused command is recorded as a failure with its full reply, but the test carries on. The
  // value is then null, because the non-const lookup adds a missing key.
  json ok(const std::string& cmd, json args = json::object()) {
    json reply = call(cmd, std::move(args));
    EXPECT_EQ(reply["ok"], true) << cmd << ": " << reply.dump();
    return reply["value"];
  }
  // Parses the raw text of the last reply again, since plain json sorts its keys and would hide
  // the order in which they were sent. Call it directly after the command in question, before
  // another message replaces the text.
  std::vector<std::string> last_keys() {
    const auto message = nlohmann::ordered_json::parse(client.last_text);
    std::vector<std::string> names;
    for (const auto& item : message["value"].items()) names.push_back(item.key());
    return names;
  }

  json export_args(const fs::path& target) const {
    return {{"request",
             {{"deviceId", "unit-1"},
              {"ipAddress", "127.0.0.1"},
              {"outputPath", target.string()},
              {"passphrase", k_passphrase}}}};
  }
  // The plan requests so far, each {"path", "authorization"}.
  std::vector<json> plan_requests() const {
    // The server's log covers the whole test, so the expected counts accumulate from one export to
    // the next. The match is by prefix because the path also carries the query with the bundle id.
    std::vector<json> plans;
    for (const auto& request : server->requests()) {
      if (request["path"].get<std::string>().starts_with("/native-export/plan"))
        plans.push_back(request);
    }
    return plans;
  }
  // The unit authentication client, holding a session of the unit whose token the first
  // bearer is; the unit has no stored device token to renew it from.
  std::shared_ptr<auth::AuthClient> signed_in_unit(const std::string& ip) {
    auto store = std::make_shared<auth::TokenStore>(temp.path() / "auth",
                                                    std::make_shared<auth::testing::TestSealer>());
    (void)store->load();
    auth::AuthClientSettings s;
    s.executor = runtime_.executor();
    s.clock = &default_clock();
    s.store = store;
    s.enabled = [] { return true; };
    s.client_fingerprint = [] { return std::string(64, 'c'); };
    s.otg_device_ip = "127.0.94.250";
    auto auth = std::make_shared<auth::AuthClient>(std::move(s));
    auth::SessionReply reply;
    reply.session_token = "session-1";
    reply.username = "ana";
    reply.expires_in_sec = 3600;
    // The session is filed under the address, so it must be the ipAddress that the export request
    // names, or the export would not find it.
    EXPECT_TRUE(auth->store_auth_session(ip, reply));
    app_.state().manage(auth);
    return auth;
  }

  // Members are destroyed in reverse order. Declared first, the folder outlives the server, whose
  // data lies inside it.
  corvane::testing::TempDir temp;
  PackageParts parts;
  std::unique_ptr<TrendServerPeer> server;
  std::shared_ptr<trend::TrendServerSettings> settings;
  corvane::testing::BridgeClient client;
};

TEST_F(NativeExportEndToEnd, ExportedPackageInspectsImportsAndReadsBack) {
  serve_unit_package();
  const auto target = temp.path() / "exports" / "unit.corvane";
  // What an export killed on the way to the same target left.
  const fs::path killed = target.string() + ".partial";
  fs::create_directories(target.parent_path());
  // The leftover is dated an hour back, as a file nobody is still writing. The export has to
  // succeed in spite of it and leave no partial file behind.
  std::ofstream(killed) << "PK half a package";
  fs::last_write_time(killed, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const json exported = ok("export_device_native_format", {{"request",
                                                            {{"deviceId", "unit-1"},
                                                             {"ipAddress", "127.0.0.1"},
                                                             {"outputPath", target.string()},
                                                             {"passphrase", k_passphrase}}}});
  EXPECT_EQ(last_keys(),
            (std::vector<std::string>{"output_path", "files_exported", "bytes_exported"}));
  EXPECT_EQ(exported["output_path"], target.string());
  // The chunk, the topic registry and the day manifest, two payloads and the manifest.
  EXPECT_EQ(exported["files_exported"], 6);
  ASSERT_TRUE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".partial"));
  EXPECT_TRUE(std::filesystem::is_empty(temp.path() / "tmp"));  // no staging folder left

  // The unit was asked for one new bundle id on every step, with the bearer.
  std::string bundle_id;
  std::vector<std::string> asked;
  for (const auto& request : server->requests()) {
    EXPECT_EQ(request["authorization"], "Bearer dev-token");
    const std::string path = request["path"];
    asked.push_back(request["method"].get<std::string>() + " " + path.substr(0, path.find('?')));
    std::smatch id;
    // The match results point into the searched string, so the query needs a named variable that
    // lives as long as they are read. A path without a question mark yields an empty query.
    const std::string query =
        path.substr(path.find('?') == std::string::npos ? path.size() : path.find('?'));
    if (std::regex_search(query, id, std::regex("bundle_id=([0-9a-f]{32})"))) {
      // The first id seen becomes the reference for all later requests that carry one.
      if (bundle_id.empty()) bundle_id = id[1];
      EXPECT_EQ(id[1], bundle_id) << path;
    }
  }
  // Comparing the whole list fixes the order and also the number of requests: a repeated or
  // additional fetch would fail here.
  EXPECT_EQ(asked, (std::vector<std::string>{"GET /native-export/plan",
                                             "GET /native-export/files/2024-05-01/chunks/"
                                             "topic_007.bin",
                                             "POST /native-export/viewer",
                                             "POST /native-export/support"}));
  ASSERT_FALSE(bundle_id.empty());

  // No passphrase is passed: these facts can be read from the package without one.
  EXPECT_EQ(ok("inspect_native_format", {{"filePath", target.string()}}),
            (json{{"bundleId", bundle_id},
                  {"sourceAlias", "Unit A"},
                  {"formatVersion", 2},
                  {"includesAlarmHistory", true},
                  {"includesAuditHistory", true}}));

  // Only the export's passphrase opens it.
  json refused = call("import_native_format", {{"filePath", target.string()}, {"passphrase", ""}});
  EXPECT_EQ(refused["ok"], false) << refused.dump();
  // A refused import must not leave a dataset registered.
  EXPECT_EQ(ok("get_native_datasets"), json::array());
  EXPECT_EQ(
      ok("import_native_format", {{"filePath", target.string()}, {"passphrase", k_passphrase}}),
      (json{{"success", true}, {"rows_imported", 3}, {"columns_imported", 2}, {"error", nullptr}}));

  const json source = ok("get_file_data_source");
  EXPECT_EQ(source["source"], "native");
  EXPECT_EQ(source["nativeBundleId"], bundle_id);
  EXPECT_EQ(source["nativeAlarmCount"], 1);
  // The expected order is that of the text, not of the topic number: "42" sorts before "7" because
  // '4' precedes '7'. The topic without data is still listed, with a count of 0.
  EXPECT_EQ(ok("get_trend_columns"), (json{{{"name", "Supply Temp 42"}, {"count", 0}},
                                           {{"name", "Supply Temp 7"}, {"count", 3}}}));
  EXPECT_EQ(ok("get_trend_date_range"), (json{"2024-05-01 10:00:00", "2024-05-01 10:02:00"}));
  // Starting at 10:01 leaves out the 10:00 value and shows that the start bound is inclusive, so
  // two of the three values return. They are halves and whole numbers, which a float holds
  // exactly, so comparing for equality is sound.
  const json series = ok("query_trend_data", {{"request",
                                               {{"column_names", {"Supply Temp 7"}},
                                                {"start_time", "2024-05-01 10:01:00"},
                                                {"end_time", "2024-05-01 23:59:59"}}}});
  ASSERT_EQ(series.size(), 1U);
  EXPECT_EQ(series[0]["data"], (json{{{"timestamp", "2024-05-01 10:01:00"},
                                      {"value", 22.0},
                                      {"timestamp_ms", k_day_start + 36'060'000}},
                                     {{"timestamp", "2024-05-01 10:02:00"},
                                      {"value", 22.5},
                                      {"timestamp_ms", k_day_start + 36'120'000}}}));
  const json alarms = ok("query_file_alarm_logs", {{"limit", -1}});
  ASSERT_EQ(alarms.size(), 1U);
  EXPECT_EQ(alarms[0]["alarmName"], "High supply temperature");
  EXPECT_EQ(alarms[0]["tsMs"], 1714557600000);

  // Something else under the partial file's name is never removed or written through.
  const auto blocked = temp.path() / "exports" / "blocked.corvane";
  // A folder with content takes the partial file's name, so the file cannot be created. The inner
  // folder would reveal a recursive removal.
  fs::create_directories(blocked.string() + ".partial/kept");
  EXPECT_EQ(call("export_device_native_format", export_args(blocked))["error"],
            "Failed to create native package: File exists");
  EXPECT_TRUE(fs::exists(blocked.string() + ".partial/kept"));
  EXPECT_FALSE(fs::exists(blocked));
}

// A plan refused as unauthorised once is asked again, for the same bundle, after the unit's
// session was dropped and a bearer minted anew; refused twice, the export asks for a new
// sign-in; another failure is not retried.
TEST_F(NativeExportEndToEnd, PlanRefusedAsUnauthorisedIsAskedOnceMore) {
  serve_unit_package();
  auto auth = signed_in_unit("127.0.0.1");
  const auto target = temp.path() / "exports" / "unit.corvane";
  // The last number is how many matching requests fail. With 1, the first plan request gets 401
  // and the repeat is answered normally.
  server->command("fail /native-export/plan 401 1");
  EXPECT_EQ(ok("export_device_native_format", export_args(target))["files_exported"], 6);
  auto plans = plan_requests();
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0]["authorization"], "Bearer session-1");
  // With the session dropped and no device token to renew it, the second bearer comes from the
  // development token in the environment.
  EXPECT_EQ(plans[1]["authorization"], "Bearer dev-token");
  // The path includes the query, so equality also proves that the bundle id was kept.
  EXPECT_EQ(plans[0]["path"], plans[1]["path"]);
  EXPECT_FALSE(auth->peek_session("127.0.0.1"));
  ASSERT_TRUE(fs::exists(target));

  const auto second = temp.path() / "exports" / "second.corvane";
  // Both attempts of a single export use up these two failures, bringing the log from 2 plan
  // requests to 4.
  server->command("fail /native-export/plan 401 2");
  json refused = call("export_device_native_format", export_args(second));
  EXPECT_EQ(refused["error"],
            "The unit rejected this Korbethimal's sign-in. Re-sign in to the device and export "
            "again.");
  EXPECT_EQ(plan_requests().size(), 4u);

  // Only one failure is queued, so a retry would succeed and show up both as a missing error and
  // as a sixth request.
  server->command("fail /native-export/plan 500 1");
  refused = call("export_device_native_format", export_args(second));
  EXPECT_TRUE(
      refused["error"].get<std::string>().starts_with("Trend-server request returned HTTP 500"))
      << refused.dump();
  EXPECT_EQ(plan_requests().size(), 5u);
  EXPECT_FALSE(fs::exists(second));
  EXPECT_FALSE(fs::exists(second.string() + ".partial"));
}

// Two exports started together: one runs, the other is refused at once.
TEST_F(NativeExportEndToEnd, OneNativeExportAtATime) {
  serve_unit_package();
  // The stalled plan request ends only when the read times out, so a short limit keeps the test
  // quick while leaving time for the second export to be refused.
  settings->client.timeouts.read = std::chrono::milliseconds(1500);
  server->command("stall /native-export/plan 1");
  const auto a = temp.path() / "exports" / "a.corvane";
  const auto b = temp.path() / "exports" / "b.corvane";
  // Both commands are sent without waiting for a reply, so they overlap. The test does not care
  // which of the two gets the lock, and therefore does not check the ids.
  client.send({{"id", 901}, {"cmd", "export_device_native_format"}, {"args", export_args(a)}});
  client.send({{"id", 902}, {"cmd", "export_device_native_format"}, {"args", export_args(b)}});
  std::vector<std::string> errors;
  while (errors.size() < 2) {
    auto message = client.next();
    ASSERT_TRUE(message);
    // Messages without an id are not replies to a command and are passed over.
    if (!message->contains("id")) continue;
    EXPECT_EQ((*message)["ok"], false) << message->dump();
    errors.push_back((*message)["error"]);
  }
  // The refusal comes first: the export holding the lock waits for the stalled plan.
  EXPECT_EQ(errors[0], "A Corvane Native Format export is already running.");
  EXPECT_TRUE(errors[1].starts_with("Trend-server request failed: ")) << errors[1];
  // The refused export was turned away before it contacted the server.
  EXPECT_EQ(plan_requests().size(), 1u);
  // The lock is free again.
  EXPECT_EQ(ok("export_device_native_format", export_args(a))["files_exported"], 6);
}

}  // namespace
}  // namespace corvane::native::testing
