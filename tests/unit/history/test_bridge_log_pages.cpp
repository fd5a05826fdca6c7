// The alarm and audit log pages through the loopback bridge, over histories delivered by
// the front end: newest first with ties by storage order, the strict upper bound, the
// limit, the exact level filter, the unit and generation checks, and the row forms.

#include "history_bridge_fixture.hpp"

namespace corvane::history {
namespace {

using nlohmann::json;

constexpr std::int64_t k_may_first = 1'714'521'600'000;  // 2024-05-01 00:00:00
constexpr std::int64_t k_hour = 3'600'000;

class LogPagesThroughBridge : public testing::HistoryBridgeFixture {
 protected:
  // Delivers one day of `records` as the completed history of `kind`; its generation.
  std::string load(const std::string& device, const std::string& kind, const json& records) {
    const json request = {{"deviceId", device},
                          {"kind", kind},
                          {"requestId", "r-" + kind},
                          {"totalDays", 1},
                          {"allowIncomplete", false}};
    ok("begin_mqtt_history_import", {{"request", request}});
    ok("append_mqtt_history_day", {{"request",
                                    {{"deviceId", device},
                                     {"kind", kind},
                                     {"requestId", "r-" + kind},
                                     {"date", "2024_05_01"},
                                     {"payload", records.dump()}}}});
    return ok("finish_mqtt_history_import", {{"request", request}})["generation"];
  }

  // The `alarmName` (alarms) or `user` (audits) of each row, in order.
  static std::vector<std::string> names(const json& rows, const std::string& key = "alarmName") {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row[key]);
    return out;
  }
};

using Names = std::vector<std::string>;

TEST_F(LogPagesThroughBridge, AlarmPagesNewestFirstByTheStrictBound) {
  EXPECT_EQ(ok("query_alarm_logs"), json::array());
  EXPECT_EQ(error("query_alarm_logs", {{"deviceId", "unit-1"}}),
            "No complete history is available for this device");

  const json alarms = json::array({
      {{"alarmEvent", "Raised"},
       {"alarmID", 1},
       {"alarmName", "A"},
       {"level", "Critical"},
       {"topic", "t/1"},
       {"raisedAt", "Wed 2024-05-01 10:00:00"},
       {"stringDisp", "shown"}},
      {{"alarmEvent", "Cleared"},
       {"alarmID", 2},
       {"alarmName", "B"},
       {"level", "Critical"},
       {"raisedAt", "Wed 2024-05-01 10:00:00"},
       {"clearedAt", "Wed 2024-05-01 11:00:00"}},
      {{"alarmEvent", "Raised"},
       {"alarmID", 3},
       {"alarmName", "C"},
       {"level", "Warning"},
       {"raisedAt", "Wed 2024-05-01 12:00:00"}},
      {{"alarmEvent", "SystemRestart"},
       {"alarmID", 4},
       {"alarmName", "D"},
       {"level", "Advisory"},
       {"timestamp", "Wed 2024-05-01 09:00:00"},
       {"dispString", "other"}},
      {{"alarmEvent", "Raised"}, {"alarmID", 5}, {"alarmName", "E"}, {"topic", "t/5"}},
  });
  const std::string generation = load("unit-1", "alarm", alarms);

  const json all = ok("query_alarm_logs", {{"limit", -1}});
  EXPECT_EQ(names(all), (Names{"C", "B", "A", "D", "E"}));
  expect_keys_in_order(
      {"tsMs", "timeText", "event", "level", "alarmName", "topic", "detail", "raw"});
  EXPECT_EQ(all[1]["tsMs"], k_may_first + 10 * k_hour);
  EXPECT_EQ(all[1]["timeText"], "Wed 2024-05-01 10:00:00");  // raisedAt before clearedAt
  EXPECT_EQ(all[2]["detail"], "shown");
  EXPECT_EQ(all[3]["timeText"], "Wed 2024-05-01 09:00:00");
  EXPECT_EQ(all[3]["detail"], "other");
  EXPECT_EQ(all[4]["tsMs"], 0);
  EXPECT_EQ(all[4]["timeText"], "");
  EXPECT_EQ(all[4]["level"], "");
  EXPECT_EQ(json::parse(all[4]["raw"].get<std::string>())["alarmName"], "E");

  // Every form of "no limit" reads everything; limit 1 the newest record only.
  for (const json& args : {json::object(), json{{"limit", 0}}, json{{"limit", -5}},
                           json{{"limit", nullptr}, {"level", ""}}})
    EXPECT_EQ(names(ok("query_alarm_logs", args)).size(), 5u) << args.dump();
  EXPECT_EQ(names(ok("query_alarm_logs", {{"limit", 1}})), Names{"C"});
  // The bound is strict: both records at 10:00 stay out of the next page.
  EXPECT_EQ(names(ok("query_alarm_logs", {{"beforeTsMs", k_may_first + 10 * k_hour}})),
            (Names{"D", "E"}));
  EXPECT_EQ(names(ok("query_alarm_logs", {{"beforeTsMs", 0}})), Names{});
  // The level matches exactly.
  EXPECT_EQ(names(ok("query_alarm_logs", {{"level", "Warning"}})), Names{"C"});
  EXPECT_EQ(names(ok("query_alarm_logs", {{"level", "warning"}})), Names{});
  EXPECT_EQ(names(ok("query_alarm_logs", {{"level", "Critical"}, {"limit", 1}})), Names{"B"});

  // A unit's page, with and without its generation.
  EXPECT_EQ(
      names(ok("query_alarm_logs", {{"deviceId", "unit-1"}, {"generation", generation}})).size(),
      5u);
  EXPECT_EQ(error("query_alarm_logs", {{"deviceId", "unit-1"}, {"generation", "older"}}),
            "History generation changed; reload the page");
  EXPECT_EQ(names(ok("query_alarm_logs", {{"deviceId", "unit-1"}})).size(), 5u);
  // Arguments of the wrong type never reach the page.
  EXPECT_FALSE(error("query_alarm_logs", {{"limit", "all"}}).empty());
  EXPECT_FALSE(error("query_alarm_logs", {{"beforeTsMs", 1.5}}).empty());
  EXPECT_FALSE(error("query_alarm_logs", {{"level", 3}}).empty());
}

TEST_F(LogPagesThroughBridge, AuditPagesOfTheLatestUnit) {
  EXPECT_EQ(ok("query_audit_logs"), json::array());
  const json audits = json::array({
      {{"time", "Wed 2024-05-01 08:00:00"},
       {"source",
        {{"user", "ana"}, {"userRank", "2"}, {"client", "Console"}, {"clientAddress", "10.0.0.5"}}},
       {"changes", json::array({{{"ptName", "Setpoint"}, {"value", 21}}})}},
      {{"time", "Wed 2024-05-01 09:00:00"},
       {"source", {{"user", "ben"}}},
       {"changes", json::array({json::object(), {{"ptName", "Later"}}})}},
      {{"time", "2024-05-01 10:00:00"}, {"source", {{"user", "cy"}}}, {"changes", json::array()}},
  });
  load("unit-2", "audit", audits);
  const json rows = ok("query_audit_logs", {{"limit", -1}});
  EXPECT_EQ(names(rows, "user"), (Names{"ben", "ana", "cy"}));
  expect_keys_in_order(
      {"tsMs", "timeText", "user", "userRank", "client", "clientAddress", "detail", "raw"});
  EXPECT_EQ(rows[1]["tsMs"], k_may_first + 8 * k_hour);
  EXPECT_EQ(rows[1]["userRank"], "2");
  EXPECT_EQ(rows[1]["clientAddress"], "10.0.0.5");
  EXPECT_EQ(rows[1]["detail"], "Setpoint");
  EXPECT_EQ(rows[0]["detail"], "");  // the first change has no point name
  EXPECT_EQ(rows[2]["tsMs"], 0);     // no weekday word: the time does not read
  EXPECT_EQ(rows[2]["timeText"], "2024-05-01 10:00:00");
  EXPECT_EQ(names(ok("query_audit_logs", {{"beforeTsMs", k_may_first + 9 * k_hour}}), "user"),
            (Names{"ana", "cy"}));
  // The latest unit has no alarm history: its alarm page is empty, not refused.
  EXPECT_EQ(ok("query_alarm_logs"), json::array());
  EXPECT_EQ(error("query_audit_logs", {{"deviceId", "unit-1"}}),
            "No complete history is available for this device");
}

}  // namespace
}  // namespace corvane::history
