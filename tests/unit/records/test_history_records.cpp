// History query, cursor and identity, page and load state, and the history requests.

#include <gtest/gtest.h>

#include "record_cases.hpp"
#include "records/history/history_cursor.hpp"
#include "records/history/history_page.hpp"
#include "records/history/history_query.hpp"
#include "records/history/history_requests.hpp"

namespace corvane::records {
namespace {

using testing::value_error;

// One input text and the exact outcome expected of reading it: "ok", or the full error message.
struct HistoryCase {
  const char* input;
  const char* expected;
};

TEST(HistoryQuery, DefaultsNullsAndTypes) {
  // Only deviceId and kind are needed. The unknown key x is passed over, and the fields left out
  // take the defaults checked below.
  auto q = from_value<HistoryQuery>(*parse_value(R"({"deviceId":"d","kind":"alarm","x":[1]})"));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->page, 0u);
  EXPECT_EQ(q->cursor, std::nullopt);
  EXPECT_EQ(q->sort, "time");
  EXPECT_EQ(q->direction, "desc");
  EXPECT_EQ(q->locale, std::nullopt);
  EXPECT_TRUE(q->additional_alarms.empty());
  EXPECT_TRUE(q->analytics_alarms.empty());
  EXPECT_EQ(q->filter.search, "");
  EXPECT_EQ(q->filter.start_day, std::nullopt);

  // Absent and null differ by field: generation and startDay take null, while filter, search and
  // additionalAlarms may be absent but not null. A page of 2.0 is refused for its type although it
  // is whole, and -1 for its value. Key names are case-sensitive, so "Page" is an unknown key and
  // its string value is not looked at. The elements of analyticsAlarms may be of mixed kinds.
  const HistoryCase cases[] = {
      {R"({"deviceId":"d","kind":"audit","generation":null,"filter":{},"page":2})", "ok"},
      {R"({"deviceId":"d","kind":"k","filter":{"startDay":null,"endDay":"2024-01-01"}})", "ok"},
      {R"({"deviceId":"d","kind":"k","page":2.0})",
       "invalid type: floating point `2.0`, expected u64"},
      {R"({"deviceId":"d","kind":"k","page":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"deviceId":"d","kind":"k","page":"2"})", "invalid type: string \"2\", expected u64"},
      {R"({"deviceId":"d","kind":"k","filter":null})",
       "invalid type: null, expected struct HistoryFilter"},
      {R"({"deviceId":"d","kind":"k","filter":{"search":null}})",
       "invalid type: null, expected a string"},
      {R"({"deviceId":"d","kind":"k","additionalAlarms":null})",
       "invalid type: null, expected a sequence"},
      {R"({"deviceId":"d","kind":"k","analyticsAlarms":[1,"x",{"a":null}]})", "ok"},
      {R"({"kind":"k"})", "missing field `deviceId`"},
      {R"({"deviceId":"d","kind":"k","Page":"x"})", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<HistoryQuery>(c.input), c.expected) << c.input;
}

TEST(HistoryCursor, RoundTripAndRefusals) {
  // One cursor for each form of the key: a negative integer, a string whose quotes need escaping,
  // and an alarm name paired with a timestamp.
  const HistoryCursor cursors[] = {
      {"g1", std::string(64, 'a'), {std::int64_t{-1715089510000}}, "r1"},
      {"g1", "id", {std::string("Zone \"2\"")}, "r2"},
      {"g1", "id", {SqlCursorKey::AlarmName{"High temp", 1715089510000}}, "r3"},
  };
  // The key is written bare, with no tag to say which form it is. Reading has to tell the forms
  // apart by JSON type alone: number, string or object.
  const char* const texts[] = {
      R"({"generation":"g1","identity":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","key":-1715089510000,"rowId":"r1"})",
      R"({"generation":"g1","identity":"id","key":"Zone \"2\"","rowId":"r2"})",
      R"({"generation":"g1","identity":"id","key":{"name":"High temp","timestamp":1715089510000},"rowId":"r3"})",
  };
  for (std::size_t i = 0; i < std::size(cursors); ++i) {
    const std::string text = encode_history_cursor(cursors[i]);
    EXPECT_EQ(text, texts[i]);
    // Trailing whitespace is accepted after the closing brace. Any other character there is
    // refused, as the x in the second invalid text shows.
    auto back = decode_history_cursor(text + " \t\r\n");
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, cursors[i]);
  }

  // The number 9223372036854775808 is one above the largest signed 64-bit value, so it fits no key
  // form, and neither does 1.5. The object key lacks its timestamp, and a null key is refused just
  // like an absent one.
  const char* const invalid[] = {
      "",
      R"({"generation":"g","identity":"i","key":1,"rowId":"r"}x)",
      R"({"generation":"g","identity":"i","key":1.5,"rowId":"r"})",
      R"({"generation":"g","identity":"i","key":9223372036854775808,"rowId":"r"})",
      R"({"generation":"g","identity":"i","key":{"name":"n"},"rowId":"r"})",
      R"({"generation":"g","identity":"i","key":null,"rowId":"r"})",
      R"({"generation":"g","identity":"i","rowId":"r"})",
  };
  for (const char* text : invalid) {
    auto r = decode_history_cursor(text);
    ASSERT_FALSE(r) << text;
    // Whatever went wrong, the caller gets this one fixed text, so the reader's own message and
    // position do not come through.
    EXPECT_EQ(r.error(), "Invalid history cursor");
  }

  // The untagged key's own refusal.
  EXPECT_EQ(value_error<SqlCursorKey>("true"),
            "data did not match any variant of untagged enum SqlCursorKey");
  // Read from text, the same refusal gains a position. Column 3 is the closing bracket of [1], so
  // the whole value is consumed before the forms are ruled out.
  EXPECT_EQ(testing::text_error<SqlCursorKey>("[1]"),
            "data did not match any variant of untagged enum SqlCursorKey at line 1 column 3");
}

TEST(HistoryCursor, IdentityCoversFilterOrderLocaleAndAlarms) {
  HistoryQuery q;
  q.device_id = "d";
  q.kind = "alarm";
  // sha256 of
  // [{"search":"","level":"","user":"","client":"","startDay":null,"endDay":null},"time","desc",null,[]]
  EXPECT_EQ(history_query_identity(q),
            "936d189cbf67ce73da311b25667b60c8832c2a26349346a1e63305d171f00dbb");
  const std::string base = history_query_identity(q);
  // A SHA-256 digest has 256 bits, and at four bits to a hex digit that makes 64 characters.
  EXPECT_EQ(base.size(), 64u);

  // Neither the page, the cursor nor the analytics list counts.
  HistoryQuery same = q;
  same.page = 5;
  same.cursor = "c";
  same.analytics_alarms.push_back(Json{{"id", 1}});
  EXPECT_EQ(history_query_identity(same), base);

  // Each call changes a fresh copy of q, so the changes do not add up and every check below tests
  // one field alone against base.
  auto differs = [&](auto change) {
    HistoryQuery other = q;
    change(other);
    return history_query_identity(other) != base;
  };
  EXPECT_TRUE(differs([](HistoryQuery& o) { o.filter.search = "x"; }));
  EXPECT_TRUE(differs([](HistoryQuery& o) { o.filter.end_day = "2024-01-01"; }));
  EXPECT_TRUE(differs([](HistoryQuery& o) { o.sort = "name"; }));
  EXPECT_TRUE(differs([](HistoryQuery& o) { o.direction = "asc"; }));
  EXPECT_TRUE(differs([](HistoryQuery& o) { o.locale = "en-US"; }));
  // Even an empty object counts, because the list goes from [] to [{}].
  EXPECT_TRUE(differs([](HistoryQuery& o) { o.additional_alarms.push_back(Json::object()); }));

  // Alarm objects count by content, not by the order their keys were given in.
  auto a = from_value<HistoryQuery>(
      *parse_value(R"({"deviceId":"d","kind":"alarm","additionalAlarms":[{"name":"n","id":1}]})"));
  auto b = from_value<HistoryQuery>(
      *parse_value(R"({"deviceId":"d","kind":"alarm","additionalAlarms":[{"id":1,"name":"n"}]})"));
  ASSERT_TRUE(a && b);
  // The two alarms differ only in key order, so equal identities mean the keys are brought into
  // one order before hashing.
  EXPECT_EQ(history_query_identity(*a), history_query_identity(*b));
}

TEST(HistoryPage, WritesEveryKeyCompact) {
  HistoryPage page;
  page.generation = "g";
  // A page with only its generation set still writes all its keys. Empty lists appear as [], the
  // missing cursor as null, pageSize as its default of 100, and hours comes filled with zeros
  // rather than empty.
  EXPECT_EQ(
      to_compact(page),
      R"({"generation":"g","rows":[],"totalCount":0,"page":0,"pageSize":100,"nextCursor":null,)"
      R"("dates":[],"exportDays":[],"aggregates":{"total":0,"levels":[],"names":[],"days":[],)"
      R"("users":[],"points":[],"hours":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}})");

  // The row's keys are given out of order at both levels. They are written sorted, a before z and
  // b before y, whereas the page's own keys keep their fixed order.
  page.rows.push_back(*parse_value(R"({"z":1,"a":{"y":2.5,"b":null}})"));
  page.next_cursor = "c";
  page.total_count = 101;
  page.export_days = {{"2024-05-07", 3}};
  const std::string text = to_compact(page);
  EXPECT_NE(text.find(R"("rows":[{"a":{"b":null,"y":2.5},"z":1}])"), std::string::npos) << text;
  // The match runs over three neighbouring keys, so it also shows that dates stays empty when only
  // export_days is filled, and that each day is written as a label and value object.
  EXPECT_NE(
      text.find(R"("nextCursor":"c","dates":[],"exportDays":[{"label":"2024-05-07","value":3}])"),
      std::string::npos)
      << text;

  // The values are matched to fields by position, so reordering the struct would shift them. The
  // numbers 1, 3, 10 and -1 are the completed days, total days, physical rows and logical rows,
  // and the last has to be signed to hold -1.
  HistoryLoadState state{"d", "audit", "r", std::nullopt, true,         false, false,
                         1,   3,       10,  -1,           std::nullopt, "mqtt"};
  EXPECT_EQ(to_compact(state),
            R"({"deviceId":"d","kind":"audit","requestId":"r","generation":null,"loading":true,)"
            R"("stale":false,"incomplete":false,"completedDays":1,"totalDays":3,"physicalRows":10,)"
            R"("logicalRows":-1,"error":null,"source":"mqtt"})");
}

TEST(HistoryRequests, ReadAsCommandArguments) {
  // Reading checks presence and type, not content: the capitalised kind and the blank requestId
  // both pass.
  const HistoryCase load[] = {
      {R"({"deviceId":"d","ipAddress":"i","kind":"Alarm","requestId":" "})", "ok"},
      {R"({"deviceId":"d","ipAddress":"i","kind":"alarm"})", "missing field `requestId`"},
  };
  for (const auto& c : load)
    EXPECT_EQ(value_error<HistoryLoadRequest>(c.input), c.expected) << c.input;

  // totalDays and allowIncomplete may be left out, and then read as 0 and false. Given explicitly,
  // they must have the right type, so 5.0, -1 and null are all refused.
  const HistoryCase mqtt[] = {
      {R"({"deviceId":"d","kind":"alarm","requestId":"r"})", "ok"},
      {R"({"deviceId":"d","kind":"alarm","requestId":"r","totalDays":5.0})",
       "invalid type: floating point `5.0`, expected u64"},
      {R"({"deviceId":"d","kind":"alarm","requestId":"r","totalDays":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"deviceId":"d","kind":"alarm","requestId":"r","allowIncomplete":null})",
       "invalid type: null, expected a boolean"},
  };
  for (const auto& c : mqtt)
    EXPECT_EQ(value_error<MqttHistoryRequest>(c.input), c.expected) << c.input;
  auto begin = from_value<MqttHistoryRequest>(
      *parse_value(R"({"deviceId":"d","kind":"a","requestId":"r"})"));
  ASSERT_TRUE(begin);
  EXPECT_EQ(begin->total_days, 0u);
  EXPECT_FALSE(begin->allow_incomplete);

  // The payload is a string that itself holds JSON, not a nested array. In the second input the
  // date "x" draws no complaint; only the absent payload does.
  EXPECT_EQ(
      value_error<MqttHistoryDay>(
          R"({"deviceId":"d","kind":"alarm","requestId":"r","date":"2024-01-05","payload":"[]"})"),
      "ok");
  EXPECT_EQ(
      value_error<MqttHistoryDay>(R"({"deviceId":"d","kind":"alarm","requestId":"r","date":"x"})"),
      "missing field `payload`");

  // An object left open after its last comma. Each case adds the remaining fields and the closing
  // brace, except the last, which is spelled out in full because head already holds use24HourTime.
  const std::string head =
      R"({"deviceId":"d","kind":"alarm","generation":"g","outputPath":"o","use24HourTime":false,)";
  // Every element of selectedDates must be a string. Notifications are read into a record with
  // required fields, so one without a description is refused, unlike the free-form analyticsAlarms
  // of the query.
  const std::pair<std::string, std::string> exports[] = {
      {head + R"("selectedDates":[]})", "ok"},
      {head + R"("selectedDates":["2024-05-07",5]})",
       "invalid type: integer `5`, expected a string"},
      {head + R"("selectedDates":[],"filter":null})",
       "invalid type: null, expected struct HistoryFilter"},
      {head + R"("selectedDates":[],"additionalNotifications":null})",
       "invalid type: null, expected a sequence"},
      {head + R"("selectedDates":[],"additionalNotifications":[{"name":"n"}]})",
       "missing field `description`"},
      {R"({"deviceId":"d","kind":"alarm","generation":"g","outputPath":"o","selectedDates":[]})",
       "missing field `use24HourTime`"},
  };
  for (const auto& [input, expected] : exports) {
    EXPECT_EQ(value_error<HistoryExportRequest>(input), expected) << input;
  }
  // A null locale reads the same as an absent one, and sort and direction fall back to the
  // defaults that HistoryQuery uses.
  auto ex =
      from_value<HistoryExportRequest>(*parse_value(head + R"("selectedDates":[],"locale":null})"));
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->sort, "time");
  EXPECT_EQ(ex->direction, "desc");
  EXPECT_EQ(ex->locale, std::nullopt);
}

}  // namespace
}  // namespace corvane::records
