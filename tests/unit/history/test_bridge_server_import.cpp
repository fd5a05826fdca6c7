// The history import from a unit's trend server, through the loopback bridge against the
// simulated trend server: every listed day loaded once and in order, the caller's days,
// the refusals, a server failing half way, a cancel while a day file downloads, and the
// loaded rows read back with the history query.

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "history_bridge_fixture.hpp"
#include "support/trend_server.hpp"
#include "trend/trend_server_access.hpp"

namespace corvane::history {
namespace {

using corvane::testing::test_ip;
using corvane::testing::TrendServerPeer;
using nlohmann::json;

// A day file as the unit writes it: one record per line. Per day an incident (raise and
// clear) and an alarm still raised: three raw records, two logical rows.
std::string alarm_day_file(const std::string& day) {
  const std::string date = day.substr(0, 4) + "-" + day.substr(5, 2) + "-" + day.substr(8, 2);
  const json raised = {{"alarmEvent", "Raised"}, {"alarmID", 1}, {"alarmName", "High"},
                       {"level", "Critical"},    {"topic", "t"}, {"raisedAt", date + " 10:00:00"}};
  const json cleared = {{"alarmEvent", "Cleared"},
                        {"alarmID", 1},
                        {"topic", "t"},
                        {"raisedAt", date + " 10:00:00"},
                        {"clearedAt", date + " 11:00:00"}};
  const json open = {{"alarmEvent", "Raised"}, {"alarmID", 2}, {"alarmName", "Low"},
                     {"level", "Warning"},     {"topic", "t"}, {"raisedAt", date + " 12:00:00"}};
  return raised.dump() + "\n" + cleared.dump() + ",\n" + open.dump() + "\n";
}

class ServerHistoryThroughBridge : public testing::HistoryBridgeFixture {
 protected:
  void SetUp() override {
    HistoryBridgeFixture::SetUp();
    server = std::make_unique<TrendServerPeer>(temp.path() / "peer", test_ip(76, 1));
    auto settings = std::make_shared<trend::TrendServerSettings>();
    settings->client.ca_pem = server->ca_pem();
    app_.state().manage(settings);
    ::setenv("TREND_LOCAL_SERVER_URL", server->base_url().c_str(), 1);
    ::setenv("TREND_LOCAL_DEV_TOKEN", "dev-token", 1);
    for (const auto& day : {"2024_01_05", "2024_01_06", "2024_01_07"})
      server->put_text(std::string("alarmlogs/day/") + day, alarm_day_file(day));
  }
  void TearDown() override {
    ::unsetenv("TREND_LOCAL_SERVER_URL");
    ::unsetenv("TREND_LOCAL_DEV_TOKEN");
    HistoryBridgeFixture::TearDown();
  }

  static json load(const std::string& request_id, const std::string& kind = "alarm") {
    return {{"request",
             {{"deviceId", "unit-1"},
              {"ipAddress", "10.0.0.5"},
              {"kind", kind},
              {"requestId", request_id}}}};
  }
  static json days(std::vector<std::string> dates, const std::string& kind = "alarm",
                   const std::string& device = "unit-1") {
    return {{"deviceId", device}, {"ipAddress", "10.0.0.5"}, {"kind", kind}, {"dates", dates}};
  }
  std::vector<std::string> day_requests() const {
    std::vector<std::string> out;
    for (const auto& path : server->paths())
      if (path.find("/day/") != std::string::npos) out.push_back(path);
    return out;
  }
  json status() {
    const json all = ok("get_device_history_status", {{"deviceId", "unit-1"}, {"kind", "alarm"}});
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? json() : all[0];
  }
  json query(const std::string& generation) {
    return ok(
        "query_device_history",
        {{"request", {{"deviceId", "unit-1"}, {"kind", "alarm"}, {"generation", generation}}}});
  }

  std::unique_ptr<TrendServerPeer> server;
};

TEST_F(ServerHistoryThroughBridge, EveryListedDayOnceInOrderThenTheCallersDays) {
  server->put_json("alarmlogs/catalog.json",
                   {{"dates", {"2024_01_06", "2024_01_05", "2024_01_06"}}});
  const json loaded = ok("load_device_history", load("r1"));
  expect_keys_in_order({"deviceId", "kind", "requestId", "generation", "loading", "stale",
                        "incomplete", "completedDays", "totalDays", "physicalRows", "logicalRows",
                        "error", "source"});
  EXPECT_EQ(loaded["requestId"], "r1");
  EXPECT_EQ(loaded["source"], "server");
  EXPECT_EQ(loaded["loading"], false);
  EXPECT_EQ(loaded["incomplete"], false);
  EXPECT_EQ(loaded["error"], nullptr);
  EXPECT_EQ(loaded["completedDays"], 2);
  EXPECT_EQ(loaded["totalDays"], 2);
  EXPECT_EQ(loaded["physicalRows"], 6);
  EXPECT_EQ(loaded["logicalRows"], 4);
  EXPECT_EQ(server->paths(),
            (std::vector<std::string>{"/alarmlogs/catalog", "/alarmlogs/day/2024_01_05",
                                      "/alarmlogs/day/2024_01_06"}));
  for (const auto& r : server->requests()) EXPECT_EQ(r["authorization"], "Bearer dev-token");

  // Begun, prepared, each day, completed; the last is the answer.
  const auto events = progress();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0]["loading"], true);
  EXPECT_EQ(events[1]["totalDays"], 2);
  EXPECT_EQ(events[3]["completedDays"], 2);
  EXPECT_EQ(events[4], loaded);

  // The rows read back through the history query.
  const json page = query(loaded["generation"]);
  EXPECT_EQ(page["totalCount"], 4);
  EXPECT_EQ(page["dates"], json({"2024-01-05", "2024-01-06"}));

  // The caller's days, out of order and one twice: no catalogue, each day once, ascending;
  // the answer is the number of raw records stored.
  EXPECT_EQ(ok("import_device_logs", days({"2024_01_07", "2024_01_05", "2024_01_07"})), 6);
  const auto paths = server->paths();
  EXPECT_EQ(std::vector(paths.begin() + 3, paths.end()),
            (std::vector<std::string>{"/alarmlogs/day/2024_01_05", "/alarmlogs/day/2024_01_07"}));
  const json replaced = status();
  EXPECT_NE(replaced["generation"], loaded["generation"]);
  EXPECT_NE(replaced["requestId"], "r1");  // a request id of its own
  EXPECT_EQ(query(replaced["generation"])["dates"], json({"2024-01-05", "2024-01-07"}));

  // No day at all still completes, with nothing in it.
  server->put_json("auditlogs/catalog.json", {{"dates", json::array()}});
  const json empty = ok("load_device_history", load("r2", "audit"));
  EXPECT_EQ(empty["totalDays"], 0);
  EXPECT_TRUE(empty["generation"].is_string());
}

TEST_F(ServerHistoryThroughBridge, RefusalsCarryTheImportsOwnTexts) {
  struct Case {
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {days({"2024_01_05", "2024-01-06"}), "Invalid history day"},
      {days({"2024_02_30"}), "Invalid history day"},
      {days({"2024_01_05"}, "Alarm"), "Unknown history kind"},
      {days({"2024_01_05"}, "alarm", ""), "History device and request ID are required"},
  };
  for (const auto& c : cases) EXPECT_EQ(error("import_device_logs", c.args), c.error) << c.args;
  EXPECT_EQ(error("load_device_history", load("  ")), "History device and request ID are required");
  // A day name from the server is checked like the caller's before anything is fetched.
  server->put_json("alarmlogs/catalog.json", {{"dates", {"2024_01_05", "../catalog.json"}}});
  EXPECT_EQ(error("load_device_history", load("r1")), "Invalid history day");
  EXPECT_TRUE(day_requests().empty());
  // The failed import shows its error in the status, and a progress event said so.
  EXPECT_EQ(status()["error"], "Invalid history day");
  const auto events = progress();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["loading"], false);

  server->command("fail /alarmlogs/catalog 404 1");
  EXPECT_EQ(error("load_device_history", load("r2")),
            "Trend-server request returned HTTP 404 (not available on this unit)");
}

TEST_F(ServerHistoryThroughBridge, AServerFailingHalfWayLeavesTheCompletedHistory) {
  EXPECT_EQ(ok("import_device_logs", days({"2024_01_05"})), 3);
  const std::string first = status()["generation"];

  server->command("fail /alarmlogs/day/2024_01_06 500");
  EXPECT_EQ(error("import_device_logs", days({"2024_01_05", "2024_01_06", "2024_01_07"})),
            "HTTP 500 (the unit could not process the request)");
  EXPECT_EQ(day_requests().back(), "/alarmlogs/day/2024_01_06");  // the last day never asked
  const json failed = status();
  EXPECT_EQ(failed["generation"], first);
  EXPECT_EQ(failed["loading"], false);
  EXPECT_EQ(failed["stale"], true);
  EXPECT_EQ(failed["incomplete"], true);
  EXPECT_EQ(failed["completedDays"], 1);
  EXPECT_EQ(failed["totalDays"], 3);
  EXPECT_EQ(failed["physicalRows"], 3);
  EXPECT_EQ(query(first)["totalCount"], 2);

  // A body that breaks off fails the import the same way.
  server->command("clear");
  server->command("break /alarmlogs/day/2024_01_07");
  const std::string broken = error("import_device_logs", days({"2024_01_07"}));
  EXPECT_NE(broken.find("2024_01_07"), std::string::npos) << broken;
  EXPECT_EQ(status()["generation"], first);
}

TEST_F(ServerHistoryThroughBridge, ACancelWhileADayDownloadsEndsTheLoad) {
  server->put_json("alarmlogs/catalog.json", {{"dates", {"2024_01_05", "2024_01_06"}}});
  server->command("stall-body /alarmlogs/day/2024_01_06");
  client.send({{"id", 500}, {"cmd", "load_device_history"}, {"args", load("r1")}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (day_requests().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(day_requests().size(), 2u);
  EXPECT_EQ(ok("cancel_device_history_import",
               {{"deviceId", "unit-1"}, {"kind", "alarm"}, {"requestId", "r1"}}),
            true);
  std::optional<json> answer;
  for (const auto& message : client.seen)
    if (message.value("id", 0) == 500) answer = message;
  while (!answer) {
    auto message = client.next();
    ASSERT_TRUE(message);
    if (message->value("id", 0) == 500) answer = message;
  }
  EXPECT_EQ((*answer)["ok"], false);
  EXPECT_EQ((*answer)["error"], "History import canceled");
  const json canceled = status();
  EXPECT_EQ(canceled["error"], "History import canceled");
  EXPECT_EQ(canceled["loading"], false);
  EXPECT_EQ(canceled["completedDays"], 1);
  EXPECT_EQ(error("load_device_history", load("r1")), "History import canceled before it started");
}

}  // namespace
}  // namespace corvane::history
