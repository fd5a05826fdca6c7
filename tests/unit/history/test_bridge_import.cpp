// The import the front end delivers over MQTT, driven through the loopback bridge and the
// shell's dispatcher: begin, append and finish with their progress events, a cancel half
// way, a fresh import after it, and the status and cancel commands.

#include <gtest/gtest.h>

#include "core/sqlite.hpp"
#include "history_bridge_fixture.hpp"

namespace corvane::history {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Three records for one day. The first two share alarmID, topic and raisedAt, so they pair into
// one cleared incident; the third uses `id` + 100 and stays open. One day thus gives three
// physical rows and two logical rows.
json alarm_day(int id, const std::string& day) {
  // Turns the day name into the date form used inside records: "2024_05_03" is cut at 0, 5 and 8
  // into 2024, 05 and 03 and becomes "2024-05-03".
  const std::string date = day.substr(0, 4) + "-" + day.substr(5, 2) + "-" + day.substr(8, 2);
  return json::array({{{"alarmEvent", "Raised"},
                       {"alarmID", id},
                       {"alarmName", "High"},
                       {"level", "Critical"},
                       {"topic", "t"},
                       {"raisedAt", date + " 10:00:00"}},
                      {{"alarmEvent", "Cleared"},
                       {"alarmID", id},
                       {"topic", "t"},
                       {"raisedAt", date + " 10:00:00"},
                       {"clearedAt", date + " 11:00:00"}},
                      {{"alarmEvent", "Raised"},
                       {"alarmID", id + 100},
                       {"alarmName", "Low"},
                       {"level", "Warning"},
                       {"topic", "t"},
                       {"raisedAt", date + " 12:00:00"}}});
}

// Newest day first, so the imports here deliver days in descending order.
const std::vector<std::string> k_days = {"2024_05_03", "2024_05_02", "2024_05_01"};

class HistoryThroughBridge : public testing::HistoryBridgeFixture {
 protected:
  // The same arguments serve begin and finish. The tests pass 0 days to finish, and the total
  // given at begin still holds, as the "2 of 3 days" answer shows.
  static json request(const std::string& id, std::uint64_t days, bool allow = false) {
    return {{"request",
             {{"deviceId", "unit-1"},
              {"kind", "alarm"},
              {"requestId", id},
              {"totalDays", days},
              {"allowIncomplete", allow}}}};
  }
  // The payload travels as a string holding JSON text, not as a nested array, hence the dump.
  static json day(const std::string& id, const std::string& date, const json& payload) {
    return {{"request",
             {{"deviceId", "unit-1"},
              {"kind", "alarm"},
              {"requestId", id},
              {"date", date},
              {"payload", payload.dump()}}}};
  }
  // Takes the first directory found under the history folder, which is enough while a test has a
  // single session. The path is empty if there is none.
  fs::path session_dir() {
    for (const auto& entry :
         fs::directory_iterator(temp.path() / "corvane-korbethimal" / "history"))
      if (entry.is_directory()) return entry.path();
    return {};
  }
  // Opens the generation's own file read-only beside the running area, so the check cannot alter
  // what it inspects.
  std::int64_t rows_in(const std::string& generation, const std::string& sql) {
    auto db = Database::open(session_dir() / ("history-" + generation + ".sqlite"),
                             {.mode = OpenMode::read_only});
    EXPECT_TRUE(db);
    auto statement = db->prepare(sql);
    EXPECT_TRUE(statement);
    (void)statement->step();
    // Only the first row is read, so `sql` should be a query that always yields one, such as a
    // COUNT(*).
    return statement->column_int64(0);
  }
};

// Three requests for the same unit and kind: r1 completes, r2 is canceled and must leave r1's
// history in place, r3 completes and replaces it.
TEST_F(HistoryThroughBridge, ThreeDeliveredDaysACancelHalfWayAndAFreshImport) {
  const json begun = ok("begin_mqtt_history_import", request("r1", 3));
  EXPECT_EQ(begun["loading"], true);
  EXPECT_EQ(begun["source"], "mqtt");
  EXPECT_EQ(begun["generation"], nullptr);
  // The status record keeps its declared key order on the wire.
  const std::vector<std::string> keys = {
      "deviceId",      "kind",      "requestId",    "generation",  "loading", "stale", "incomplete",
      "completedDays", "totalDays", "physicalRows", "logicalRows", "error",   "source"};
  // Looks at the latest answer only, so it has to come before the next command.
  expect_keys_in_order(keys);
  for (const auto& date : k_days)
    EXPECT_EQ(ok("append_mqtt_history_day", day("r1", date, alarm_day(1, date))), nullptr);
  const json done = ok("finish_mqtt_history_import", request("r1", 0));
  EXPECT_EQ(done["loading"], false);
  EXPECT_EQ(done["incomplete"], false);
  EXPECT_EQ(done["completedDays"], 3);
  EXPECT_EQ(done["physicalRows"], 9);
  EXPECT_EQ(done["logicalRows"], 6);  // per day one paired incident and one open raise
  const std::string first = done["generation"];
  auto events = progress();
  ASSERT_EQ(events.size(), 5u);  // begin, three days, finish
  EXPECT_EQ(events[0]["loading"], true);
  // Index 0 is the begin event and 1 to 3 are the days, so index 2 reports the second day.
  EXPECT_EQ(events[2]["completedDays"], 2);
  EXPECT_EQ(events[4]["generation"], first);
  EXPECT_EQ(rows_in(first, "SELECT COUNT(*) FROM imported_days"), 3);

  // A second import is canceled after two of its three days.
  const json second = ok("begin_mqtt_history_import", request("r2", 3));
  // While r2 loads, the generation of r1 stays the current one and is marked stale.
  EXPECT_EQ(second["stale"], true);
  EXPECT_EQ(second["generation"], first);
  ok("append_mqtt_history_day", day("r2", k_days[0], alarm_day(7, k_days[0])));
  ok("append_mqtt_history_day", day("r2", k_days[1], alarm_day(7, k_days[1])));
  // Drops the events of the begin and the two appends, so that the next call sees only what the
  // cancel sends.
  progress();
  EXPECT_EQ(ok("cancel_device_history_import",
               {{"deviceId", "unit-1"}, {"kind", "alarm"}, {"requestId", "r2"}}),
            true);
  events = progress();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["loading"], false);
  EXPECT_EQ(events[0]["error"], "History import canceled");
  EXPECT_EQ(error("append_mqtt_history_day", day("r2", k_days[2], alarm_day(7, k_days[2]))),
            "History request was canceled or superseded");
  EXPECT_EQ(error("finish_mqtt_history_import", request("r2", 0)),
            "History request was canceled or superseded");
  // A canceled request id stays refused even for a new begin, which is why the fresh import below
  // uses r3.
  EXPECT_EQ(error("begin_mqtt_history_import", request("r2", 3)),
            "History import canceled before it started");
  // Nothing of the canceled import is left: only the completed history's file.
  EXPECT_EQ(testing::names_in(session_dir()),
            std::vector<std::string>{"history-" + first + ".sqlite"});
  const json status = ok("get_device_history_status", {{"deviceId", "unit-1"}});
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["generation"], first);
  // The cancel does not clear the stale mark; the old history stays readable under it.
  EXPECT_EQ(status[0]["stale"], true);

  // A fresh request recovers: all three days, a new generation, the old file gone.
  ok("begin_mqtt_history_import", request("r3", 3));
  for (const auto& date : k_days)
    ok("append_mqtt_history_day", day("r3", date, alarm_day(7, date)));
  const json fresh = ok("finish_mqtt_history_import", request("r3", 0));
  EXPECT_EQ(fresh["completedDays"], 3);
  EXPECT_NE(fresh["generation"], first);
  EXPECT_EQ(
      testing::names_in(session_dir()),
      std::vector<std::string>{"history-" + fresh["generation"].get<std::string>() + ".sqlite"});
  // One paired incident per day has a clearing time, so three days give 3 of the 6 logical rows.
  EXPECT_EQ(rows_in(fresh["generation"], "SELECT COUNT(*) FROM logical_rows WHERE cleared_at!=''"),
            3);
}

// Each request here ends in a different way, and a new id is needed to go on after a failure. No
// history is completed before request d, so a and b leave nothing published.
TEST_F(HistoryThroughBridge, RefusalsFailTheImportOnce) {
  // A bad day fails the whole import; the request is then no longer running.
  ok("begin_mqtt_history_import", request("a", 2));
  // The payload is a valid empty array, so it is the dashes in the day name that get refused.
  EXPECT_EQ(error("append_mqtt_history_day", day("a", "2024-05-01", json::array())),
            "Invalid history day");
  // This day is well formed; it is refused because the failure above already ended the request.
  EXPECT_EQ(error("append_mqtt_history_day", day("a", "2024_05_01", json::array())),
            "History request was canceled or superseded");

  // Two appends sent at once are stored one after the other and both counted; the same day
  // again counts nothing.
  ok("begin_mqtt_history_import", request("b", 3));
  // `send` does not wait for an answer as `call` does, so the second append goes out while the
  // first may still be in work.
  client.send({{"id", 100},
               {"cmd", "append_mqtt_history_day"},
               {"args", day("b", k_days[0], alarm_day(1, k_days[0]))}});
  client.send({{"id", 101},
               {"cmd", "append_mqtt_history_day"},
               {"args", day("b", k_days[1], alarm_day(1, k_days[1]))}});
  int answered = 0;
  while (answered < 2) {
    auto message = client.next();
    ASSERT_TRUE(message);
    // Progress events arrive between the answers and carry no id, so only messages with one are
    // counted. The order of the two answers is not checked.
    if (message->contains("id")) {
      EXPECT_EQ((*message)["ok"], true) << message->dump();
      ++answered;
    }
  }
  ok("append_mqtt_history_day", day("b", k_days[0], alarm_day(1, k_days[0])));
  EXPECT_EQ(error("finish_mqtt_history_import", request("b", 0)),
            "Incomplete MQTT history: 2 of 3 days received");
  json status = ok("get_device_history_status", {{"deviceId", "unit-1"}, {"kind", "alarm"}});
  // The status keeps the error and the count after the failure. The count is 2 although three
  // appends succeeded, since one of them repeated a day.
  EXPECT_EQ(status[0]["error"], "Incomplete MQTT history: 2 of 3 days received");
  EXPECT_EQ(status[0]["completedDays"], 2);

  // With allowIncomplete it is published, marked incomplete, where no history exists yet.
  ok("begin_mqtt_history_import", request("c", 3));
  // Allowing an incomplete import still takes at least one day: with 0 of 3 it fails like a strict
  // one.
  EXPECT_EQ(error("finish_mqtt_history_import", request("c", 0, true)),
            "Incomplete MQTT history: 0 of 3 days received");
  ok("begin_mqtt_history_import", request("d", 3));
  ok("append_mqtt_history_day", day("d", k_days[0], alarm_day(1, k_days[0])));
  const json partial = ok("finish_mqtt_history_import", request("d", 0, true));
  EXPECT_EQ(partial["incomplete"], true);
  // The shortfall is still reported as error text, although a generation was published.
  EXPECT_EQ(partial["error"], "Incomplete MQTT history: 1 of 3 days received");
  EXPECT_TRUE(partial["generation"].is_string());

  // Kinds match by exact case, so "Alarm" is not "alarm".
  EXPECT_EQ(error("begin_mqtt_history_import",
                  {{"request", {{"deviceId", "unit-1"}, {"kind", "Alarm"}, {"requestId", "e"}}}}),
            "Unknown history kind");
  // Four requests ran for unit-1, but the status holds one entry per unit and kind, not per
  // request.
  EXPECT_EQ(ok("get_device_history_status", json::object()).size(), 1u);
  EXPECT_EQ(ok("get_device_history_status", {{"deviceId", "other"}}), json::array());
  // Canceling a request that never began, for a unit never seen, also answers true.
  EXPECT_EQ(ok("cancel_device_history_import",
               {{"deviceId", "x"}, {"kind", "alarm"}, {"requestId", "never"}, {"error", "why"}}),
            true);
}

}  // namespace
}  // namespace corvane::history
