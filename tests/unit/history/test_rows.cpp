// Raw events and logical rows: identities, audit rows with their labels and summaries,
// the pairing of alarm raises and clears across days, and the front end's day import.

#include <gtest/gtest.h>

#include "history/logical_rows.hpp"
#include "history/raw_events.hpp"
#include "import_fixture.hpp"

namespace corvane::history {
namespace {

using nlohmann::json;
using testing::HistoryDbFixture;

// The label comes from the point name, trimmed, or else from the last part of the topic, split
// into words; a payload's action or a schedule member can also name it. With none of these it is
// Configuration Changed. The summary is worked out separately from the payload, so one label goes
// with many summaries.
TEST(AuditChanges, LabelsAndSummaries) {
  struct Case {
    json change;
    std::string label;
    std::string summary;
  };
  // Lists and objects are cut short: three plain items are listed but five only counted, and of
  // five members four are shown, then "more updated". Where the members are objects, the first
  // three names stand alone. A target user that is present but null is not replaced by the acting
  // user, so Add User stays without a name. Text that starts like JSON but does not parse reads
  // just Updated.
  const std::vector<Case> cases = {
      {json::object(), "Configuration Changed", "--"},
      {{{"ptName", "  Fan  "}, {"payload", true}}, "Fan", "On"},
      {{{"topic", "/cfg//coolSetpoint/"}, {"payload", {1, 2, 3}}}, "Cool Setpoint", "1, 2, 3"},
      {{{"payload", {1, 2, 3, 4, 5}}}, "Configuration Changed", "5 items updated"},
      {{{"payload", json::array({1, json::object()})}}, "Configuration Changed", "2 items updated"},
      {{{"payload", {{"fanSpeed", 3}, {"mode", "auto"}}}},
       "Configuration Changed",
       "Fan Speed: 3; Mode: auto"},
      {{{"payload", {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}}}},
       "Configuration Changed",
       "A: 1; B: 2; C: 3; D: 4; more updated"},
      {{{"payload", {{"password", "x"}}}}, "Configuration Changed", "Configuration updated"},
      {{{"payload",
         {{"fan", json::object()},
          {"heat", json::object()},
          {"mode", json::object()},
          {"zone", json::object()}}}},
       "Configuration Changed",
       "Fan, Heat, Mode updated"},
      {{{"payload", {{"action", "resetPin"}, {"user", {{"username", " ann "}}}}}},
       "Reset Pin",
       "Reset Pin: ann"},
      {{{"payload",
         {{"action", "addUser"}, {"targetUser", nullptr}, {"user", {{"username", "b"}}}}}},
       "Add User",
       "Add User"},
      {{{"payload", {{"WeeklySchedule", 1}}}}, "Schedule Updated", "Schedule updated"},
      {{{"payload", " 72 "}}, "Configuration Changed", "72"},
      {{{"payload", "[1"}}, "Configuration Changed", "Updated"},
      // A payload held as JSON text reads as its value; its secrets stay unnamed.
      {{{"payload", R"({"userToken":"t","pin":1234})"}}, "Configuration Changed", "Pin: 1234"},
      {{{"payload", {{"newPassword", "x"}, {"aes_iv", "y"}, {"mode", "heat"}}}},
       "Configuration Changed",
       "Mode: heat"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(audit_change_label(c.change), c.label) << c.change.dump();
    EXPECT_EQ(audit_change_summary(c.change), c.summary) << c.change.dump();
  }
}

class Rows : public HistoryDbFixture {
 protected:
  // Stores each day's records as the front end delivers them, then rebuilds.
  std::int64_t import_days(const HistoryDatabase& database, const std::vector<json>& days) {
    // The days are numbered by their place in the list, whatever times their records hold. With
    // the fixed zero in front this gives valid day names for up to nine days.
    int n = 0;
    for (const auto& day : days) {
      auto stored =
          import_mqtt_history_day(database, "2024_05_0" + std::to_string(++n), day.dump(), cancel);
      EXPECT_TRUE(stored) << stored.error();
    }
    // Runs once, after all days are stored, so that a clear on one day can find its raise on an
    // earlier one.
    auto rows = rebuild_logical_rows(database, cancel);
    EXPECT_TRUE(rows) << rows.error();
    // A count cannot be negative, so -1 makes the caller's comparison fail as well.
    return rows ? *rows : -1;
  }
  // Ordered by time and then by row ID, so the tests can address the rows by index.
  std::vector<json> rows_of(const HistoryDatabase& database) {
    std::vector<json> rows;
    for (const auto& data : texts(database, "SELECT data FROM logical_rows ORDER BY ts_ms,row_id"))
      rows.push_back(json::parse(data));
    return rows;
  }
};

// A null ID and empty times leave their members out of the record altogether. The topic is always
// written, even when empty.
json alarm(const std::string& event, json id, const std::string& raised,
           const std::string& cleared = "", const std::string& topic = "t") {
  json r = {{"alarmEvent", event}, {"alarmName", "High"}, {"level", "Critical"}, {"topic", topic}};
  if (!id.is_null()) r["alarmID"] = id;
  if (!raised.empty()) r["raisedAt"] = raised;
  if (!cleared.empty()) r["clearedAt"] = cleared;
  return r;
}

TEST_F(Rows, RaisesAndClearsPairAcrossDays) {
  auto database = prepare("alarm");
  // Read as UTC, this is 1714557600000 in milliseconds, the value expected at the end of the test.
  const std::string r1 = "2024-05-01 10:00:00";
  // Ten records go in. The raises with the ID 0, the text "9" and a number far beyond 64 bits have
  // no usable ID and get no row.
  const std::int64_t rows = import_days(
      *database,
      {json::array({alarm("Raised", 7, r1),
                    alarm("Raised", 8, "2024-05-01 11:00:00"),
                    alarm("Raised", 0, "2024-05-01 12:00:00"),
                    alarm("Raised", "9", "2024-05-01 12:00:00"),
                    alarm("Raised", 9223372036854775807.0 * 4, "2024-05-01 12:00:00"),
                    {{"alarmEvent", "SystemRestart"},
                     {"alarmID", 0},
                     {"timestamp", "2024-05-01 09:00:00"},
                     {"dispString", "boot"}}}),
       // The next day: 7 is cleared by its raise time, 8 by being the newest open row.
       json::array({alarm("Cleared", 7, r1, "2024-05-02 08:00:00"),
                    alarm("Cleared", 8, "", "2024-05-02 09:00:00", ""),
                    alarm("Cleared", 5, "", "2024-05-02 10:00:00"),
                    alarm("Cleared", 7, "2024-04-01 00:00:00", "2024-05-02 11:00:00")})});
  // The restart, the incidents 7 and 8, and two clears that found no raise. The restart keeps its
  // row although its ID is 0 too.
  EXPECT_EQ(rows, 5);
  const auto all = rows_of(*database);
  ASSERT_EQ(all.size(), 5u);
  // First because 09:00 is the earliest time. A restart has no alarm name or level, so both are
  // filled in for it.
  EXPECT_EQ(all[0]["name"], "System Restart");
  EXPECT_EQ(all[0]["level"], "SystemRestart");
  EXPECT_EQ(all[0]["description"], "boot");
  EXPECT_EQ(all[0]["restart"], true);
  EXPECT_EQ(all[1]["id"], 7);
  EXPECT_EQ(all[1]["raisedAt"], r1);
  EXPECT_EQ(all[1]["clearedAt"], "2024-05-02 08:00:00");
  EXPECT_EQ(all[2]["id"], 8);
  // This clear gave neither a raise time nor a topic, yet it closed the open raise with the same
  // ID.
  EXPECT_EQ(all[2]["clearedAt"], "2024-05-02 09:00:00");
  // Unmatched clears make rows of their own, timed by their clear.
  EXPECT_EQ(all[3]["id"], 5);
  EXPECT_EQ(all[3]["raisedAt"], "");
  EXPECT_EQ(all[4]["id"], 7);
  // The clear did name a raise time, but no raise has it and incident 7 is already closed. The row
  // leaves the raise time empty instead of showing one that was never seen.
  EXPECT_EQ(all[4]["raisedAt"], "");
  // Without a raise the key is built from the time of the clear, and the last argument marks it as
  // such. That keeps this row apart from the paired incident with the same ID and topic.
  EXPECT_EQ(all[4]["rowId"], "alarm:" + alarm_row_key(7, "t", "2024-05-02 11:00:00", true));

  // A paired incident starts on the raise's day and ends, for the day filter, on the clear's.
  EXPECT_EQ(texts(*database,
                  "SELECT ts_ms||' '||export_day||' '||filter_day||' '||"
                  "analytic_day||' '||hour FROM logical_rows WHERE alarm_id=7 AND "
                  "raised_at!=''"),
            std::vector<std::string>{"1714557600000 2024-05-01 2024-05-02 05/01/2024 10"});
}

TEST_F(Rows, AuditRecordsGetTheirRowsWhenStored) {
  auto database = prepare("audit");
  // The time carries a weekday in front, which the parsing has to pass over.
  const json record = {{"time", "Wed 2024-05-01 10:00:00"},
                       {"source", {{"user", "Ann"}, {"client", "Web"}}},
                       {"changes", json::array({{{"ptName", "Ab"}, {"payload", 1}},
                                                {{"topic", "a/😀"}, {"payload", nullptr}}})}};
  // The added member does not enter the identity, so this is the same record again and is stored
  // once.
  json twin = record;
  twin["extra"] = "ignored by the identity";
  // A record whose list of changes is empty is still kept and gets one row with the default label.
  // A record without the list, like the one added below with time "y", is dropped.
  const json empty = {{"time", "x"}, {"changes", json::array()}};
  auto day = import_mqtt_history_day(
      *database, "2024_05_01", json::array({record, twin, empty, {{"time", "y"}}}).dump(), cancel);
  ASSERT_TRUE(day) << day.error();
  EXPECT_TRUE(day->stored);
  // Four records were sent: the twin is a repeat and the last has no changes, which leaves two.
  EXPECT_EQ(day->count, 2);
  // The first record gives a row for each of its two changes and the empty one gives a single row.
  EXPECT_EQ(*rebuild_logical_rows(*database, cancel), 3);
  const auto names = texts(*database,
                           "SELECT sort_name||'|'||name||'|'||user_fold FROM "
                           "logical_rows ORDER BY row_id");
  EXPECT_EQ(names.size(), 3u);
  // The sort name is the label as UTF-16 units in hex: A is 0041 and b is 0062. The emoji lies
  // above FFFF and so takes two units, d83d and de00. The user is folded to lower case for the
  // search.
  EXPECT_NE(std::find(names.begin(), names.end(), "00410062|Ab|ann"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "d83dde00|😀|ann"), names.end());
  const auto ids =
      texts(*database, "SELECT row_id FROM logical_rows WHERE name='Configuration Changed'");
  ASSERT_EQ(ids.size(), 1u);
  // The ID ends with the position of the change, 0 here, even though the list was empty.
  EXPECT_TRUE(ids[0].ends_with(":0"));
  // The analytic day of this audit row has no year, unlike that of the alarm rows.
  EXPECT_EQ(texts(*database, "SELECT analytic_day FROM logical_rows WHERE name='Ab'"),
            std::vector<std::string>{"05/01"});

  // The same day again stores nothing.
  auto again = import_mqtt_history_day(*database, "2024_05_01", "[]", cancel);
  EXPECT_FALSE(again->stored);
}

TEST_F(Rows, FrontEndDaysAreCheckedAndStoredWhole) {
  auto database = prepare("alarm");
  const std::string bom = "\xEF\xBB\xBF";
  // Built by count, because a literal "\0" would be read as an empty string.
  const std::string nul(1, '\0');
  // A byte order mark and NULs around the text are tolerated, and a single object counts as a list
  // of one. The raise time "x" is no date, but that does not stop the storing.
  const auto stored = import_mqtt_history_day(
      *database, "2024_05_01", bom + nul + " " + alarm("Raised", 1, "x").dump() + nul, cancel);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->count, 1);
  // The day must have its zeros: 2024_5_1 is refused before the records are looked at.
  EXPECT_EQ(import_mqtt_history_day(*database, "2024_5_1", "[]", cancel).error(),
            "Invalid history day");
  EXPECT_EQ(import_mqtt_history_day(*database, "2024_05_02", "[1,", cancel).error(),
            "Invalid alarm MQTT history JSON for 2024_05_02");
  // This is valid JSON, but no element is an object, so the day is refused and not stored as
  // empty.
  EXPECT_EQ(import_mqtt_history_day(*database, "2024_05_02", "[1, 2]", cancel).error(),
            "No valid alarm history records for 2024_05_02");
  // An empty list is different: the day truly had no records and is marked as imported.
  EXPECT_TRUE(import_mqtt_history_day(*database, "2024_05_03", "[]", cancel)->stored);
  cancel = true;
  EXPECT_EQ(import_mqtt_history_day(*database, "2024_05_04", "[]", cancel).error(),
            "History import canceled or superseded");
  EXPECT_EQ(rebuild_logical_rows(*database, cancel).error(),
            "History import canceled or superseded");
  // The raise of 1 May was stored, but alarm rows are made by the rebuild, and the canceled one
  // left none behind.
  EXPECT_EQ(count(*database, "logical_rows"), 0);
  // Only the two days that were stored are marked. The refused 2 May and the canceled 4 May have
  // no entry, so they can still be imported.
  EXPECT_EQ(texts(*database, "SELECT day FROM imported_days ORDER BY day"),
            (std::vector<std::string>{"2024_05_01", "2024_05_03"}));
}

}  // namespace
}  // namespace corvane::history
