// The history's reading commands through the loopback bridge: a history delivered over
// the import commands paged by number and by cursor, filtered, one row's detail, a cancel
// that arrives before its query, and a CSV export read back with Python's csv module.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "history_bridge_fixture.hpp"

namespace corvane::history {
namespace {

using nlohmann::json;
using testing::read_csv_with_python;

// Both tests deliver 150 generated alarms with the begin, append and finish commands and keep the
// generation that finish returns. Detail lookups and the export name that generation, and a stale
// one is refused. The expected totals follow from the arithmetic in import_alarms, so a change
// there changes the numbers in both tests. Calls expected to succeed go through ok and refusals
// through error, while client keeps the raw answer text and the messages seen along the way.
json with(json base, const json& extra) {
  // Keys in extra replace equal keys in base. Since base is a copy, shared objects such as id and
  // args stay unchanged for the next call.
  base.update(extra);
  return base;
}

class HistoryQueriesThroughBridge : public testing::HistoryBridgeFixture {
 protected:
  // The keys appear on the wire in this order in the last answer.
  void expect_key_order(const std::vector<std::string>& keys) {
    // The raw text is searched because a parsed json object sorts its keys and would lose the wire
    // order. The quotes are part of the search, so "total" does not match "totalCount".
    std::size_t at = 0;
    for (const auto& key : keys) {
      const auto found = client.last_text.find("\"" + key + "\"", at);
      ASSERT_NE(found, std::string::npos) << key;
      at = found;
    }
  }

  // 150 raises of two days delivered through the import commands; the generation.
  std::string import_alarms() {
    const json id = {{"deviceId", "unit-1"}, {"kind", "alarm"}, {"requestId", "r1"}};
    ok("begin_mqtt_history_import", {{"request", with(id, {{"totalDays", 2}})}});
    for (int day = 1; day <= 2; ++day) {
      json records = json::array();
      // Per day, i below 10 is Critical and even i is Pump, so two days give 20 Critical and 130
      // Warning, and 10 rows that are both Critical and Pump. The minutes run from 00:00 to 01:14,
      // which gives each row of a day its own time.
      for (int i = 0; i < 75; ++i) {
        records.push_back(
            json{{"alarmEvent", "Raised"},
                 {"alarmID", day * 1000 + i},
                 {"alarmName", i % 2 == 0 ? "Pump" : "Fan"},
                 {"level", i < 10 ? "Critical" : "Warning"},
                 {"topic", "t"},
                 {"raisedAt", fmt::format("2024-05-0{} {:02}:{:02}:00", day, i / 60, i % 60)}});
      }
      json request = id;
      request["date"] = fmt::format("2024_05_0{}", day);
      // The day's records travel as JSON text inside a string, not as a nested array.
      request["payload"] = records.dump();
      ok("append_mqtt_history_day", {{"request", request}});
    }
    return ok("finish_mqtt_history_import", {{"request", id}})["generation"];
  }

  static json query(const json& extra = json::object()) {
    return {{"request", with({{"deviceId", "unit-1"}, {"kind", "alarm"}}, extra)}};
  }
};

TEST_F(HistoryQueriesThroughBridge, PagesByCursorFiltersAndDetail) {
  // This has to run before import_alarms, while the device still has no history to read.
  EXPECT_EQ(error("query_device_history", query()),
            "No complete history is available for this device");
  const std::string generation = import_alarms();

  const json first = ok("query_device_history", query({{"generation", generation}}));
  expect_key_order({"generation", "rows", "totalCount", "page", "pageSize", "nextCursor", "dates",
                    "exportDays", "aggregates", "total", "levels", "names", "days", "users",
                    "points", "hours"});
  EXPECT_EQ(first["totalCount"], 150);
  EXPECT_EQ(first["pageSize"], 100);
  EXPECT_EQ(first["rows"].size(), 100u);
  EXPECT_EQ(first["dates"], json::parse(R"(["2024-05-01","2024-05-02"])"));
  // Arrays compare in order, so Warning with 130 must come before Critical with 20.
  EXPECT_EQ(first["aggregates"]["levels"], json::parse(R"([{"label":"Warning","value":130},
                                                           {"label":"Critical","value":20}])"));
  ASSERT_TRUE(first["nextCursor"].is_string());
  // Pages count from 0, so page 1 is the second one. It holds the 50 rows left after the first
  // 100.
  const json second =
      ok("query_device_history", query({{"page", 1}, {"cursor", first["nextCursor"]}}));
  EXPECT_EQ(second["page"], 1);
  EXPECT_EQ(second["rows"].size(), 50u);
  // The first page takes 75 rows of 2 May and 25 of 1 May, down to 00:50, so this page starts at
  // 00:49 and has nothing after it.
  EXPECT_EQ(second["nextCursor"], nullptr);
  // Newest first across the page boundary: the second page starts where the first ended.
  EXPECT_GT(first["rows"].back()["raisedAt"], second["rows"].front()["raisedAt"]);
  EXPECT_EQ(second["rows"].back()["raisedAt"], "2024-05-01 00:00:00");

  // The cursor is itself JSON text, so it can be parsed and altered. An altered cursor that still
  // parses and plain text that does not are refused with different messages.
  json forged = json::parse(first["nextCursor"].get<std::string>());
  forged["rowId"] = "x') OR 1=1 --";
  forged["key"] = "pump";
  EXPECT_EQ(error("query_device_history", query({{"cursor", forged.dump()}})),
            "History cursor sort does not match query");
  EXPECT_EQ(error("query_device_history", query({{"cursor", "not a cursor"}})),
            "Invalid history cursor");

  // The search ignores case: "PUMP" finds "Pump" for i = 0, 2, 4, 6 and 8 on both days.
  const json filtered =
      ok("query_device_history", query({{"filter", {{"search", "PUMP"}, {"level", "Critical"}}},
                                        {"sort", "name"},
                                        {"direction", "asc"}}));
  EXPECT_EQ(filtered["totalCount"], 10);

  const json row = first["rows"][0];
  // The detail command takes these fields directly, without the "request" wrapper that query adds.
  const json args = {{"deviceId", "unit-1"},
                     {"kind", "alarm"},
                     {"generation", generation},
                     {"rowId", row["rowId"]}};
  EXPECT_EQ(ok("get_device_history_detail", args), row);
  EXPECT_EQ(error("get_device_history_detail", with(args, {{"rowId", "alarm:none"}})),
            "Historical detail is not present in this generation");
  EXPECT_EQ(error("get_device_history_detail", with(args, {{"generation", "old"}})),
            "History generation changed; reload the page");
}

TEST_F(HistoryQueriesThroughBridge, AnEarlyCancelAndACsvExport) {
  const std::string generation = import_alarms();
  EXPECT_EQ(ok("cancel_device_history_query", {{"consumerId", "table"}, {"queryId", "q9"}}), true);
  EXPECT_EQ(error("query_device_history", query({{"consumerId", "table"}, {"queryId", "q9"}})),
            "History import canceled or superseded");
  // The cancel is tied to the query ID: q10 from the same consumer still runs.
  EXPECT_EQ(ok("query_device_history",
               query({{"consumerId", "table"}, {"queryId", "q10"}}))["totalCount"],
            150);

  const std::string out = (temp.path() / "exports" / "alarms.csv").string();
  json request = {{"deviceId", "unit-1"},
                  {"kind", "alarm"},
                  {"generation", generation},
                  {"outputPath", out},
                  {"selectedDates", {"2024-05-02"}},
                  {"use24HourTime", true},
                  {"filter", {{"level", "Critical"}}},
                  {"sort", "time"},
                  {"direction", "asc"}};
  // Drops earlier messages so that the stages gathered below belong to this export.
  client.seen.clear();
  const json result = ok("export_device_history_csv", {{"request", request}});
  expect_key_order({"success", "rows_exported", "columns_exported", "output_path", "error"});
  EXPECT_EQ(result, json({{"success", true},
                          {"rows_exported", 10},
                          {"columns_exported", 8},
                          {"output_path", out},
                          {"error", nullptr}}));
  const json rows = read_csv_with_python(out);
  // The file has a header line as well, so 10 exported rows read back as 11.
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows[0][0], "Name");
  // The earliest Critical row of 2 May is i = 0, a Pump at midnight. The time has no seconds and
  // the date puts the month first.
  EXPECT_EQ(rows[1],
            json::parse(R"(["Pump","","Critical","Historical","00:00","05/02/2024","",""])"));
  std::vector<std::string> stages;
  for (const auto& message : client.seen) {
    if (message.value("event", "") != "trend-server-export-progress") continue;
    const json& payload = message["payload"];
    // The payload may arrive as an object or as a string holding JSON, and both forms are
    // accepted.
    stages.push_back(
        (payload.is_string() ? json::parse(payload.get<std::string>()) : payload)["stage"]);
  }
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.front(), "Writing history CSV");
  EXPECT_EQ(stages.back(), "Complete");

  // The rest of the request is still valid, so the refusal can come only from the generation.
  request["generation"] = "old";
  EXPECT_EQ(error("export_device_history_csv", {{"request", request}}),
            "History generation changed; reload the page");
}

}  // namespace
}  // namespace corvane::history
