// Trend requests, trend-server replies, command answers, progress and the log CSV export.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "record_cases.hpp"
#include "records/trend/command_results.hpp"
#include "records/trend/log_csv_export.hpp"
#include "records/trend/trend_progress.hpp"
#include "records/trend/trend_requests.hpp"
#include "records/trend/trend_server_responses.hpp"

namespace corvane::records {
namespace {

using testing::read_ok;
using testing::text_error;
using testing::value_error;

struct Case {
  const char* input;
  const char* expected;  // "ok" or the reader's text
};

// These requests are read from an already parsed value, so the expected messages carry no line or
// column. Compare the reply tests below, which read from text.
TEST(TrendRequests, ReadKeysAliasesAndTypesAsCommandArguments) {
  // Both spellings of a key fill one field, so giving `device_id` and `deviceId` together counts
  // as a duplicate, and messages use the snake_case name even when the input used camelCase.
  // 9223372036854775808 is one above the largest signed 64-bit value. 1.0 is refused for an
  // integer although it is whole, while null is accepted for `endEpochMs` but not for `deviceId`.
  const Case device[] = {
      {R"({"deviceId":"d","ipAddress":"1.2.3.4","topics":[]})", "ok"},
      {R"({"device_id":"d","ip_address":"1.2.3.4","topics":["a"],"includeHash":{"x":[1]}})", "ok"},
      {R"({"device_id":"d","deviceId":"d","ip_address":"i","topics":[]})",
       "duplicate field `device_id`"},
      {R"({"deviceId":"d","topics":[]})", "missing field `ip_address`"},
      {R"({"deviceId":"d","ipAddress":"i","topics":[1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"deviceId":"d","ipAddress":"i","topics":[],"startEpochMs":-1,"endEpochMs":null})", "ok"},
      {R"({"deviceId":"d","ipAddress":"i","topics":[],"startEpochMs":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"deviceId":"d","ipAddress":"i","topics":[],"endEpochMs":1.0})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"deviceId":null,"ipAddress":"i","topics":[]})", "invalid type: null, expected a string"},
  };
  for (const auto& c : device) {
    EXPECT_EQ(value_error<DeviceTrendRequest>(c.input), c.expected) << c.input;
  }

  // This request takes snake_case only: `columnNames` does not fill `column_names`, which is then
  // reported missing. Zero is a valid `max_points`, and -1 fails because the field is unsigned.
  const Case query[] = {
      {R"({"column_names":["a"],"start_time":"s","end_time":"e","max_points":0})", "ok"},
      {R"({"columnNames":["a"],"start_time":"s","end_time":"e"})", "missing field `column_names`"},
      {R"({"column_names":[],"start_time":"s","end_time":"e","max_points":-1})",
       "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : query) EXPECT_EQ(value_error<QueryRequest>(c.input), c.expected) << c.input;

  // The duplicate is refused even though both spellings carry the same value, 3.
  const Case device_query[] = {
      {R"({"deviceId":"d","ipAddress":"i","topics":[],"maxPoints":3})", "ok"},
      {R"({"deviceId":"d","ipAddress":"i","topics":[],"maxPoints":3,"max_points":3})",
       "duplicate field `max_points`"},
  };
  for (const auto& c : device_query) {
    EXPECT_EQ(value_error<DeviceTrendQueryRequest>(c.input), c.expected) << c.input;
  }

  // Null is accepted for `forwardFill`, but the string "yes" is not converted to a boolean.
  const Case file_export[] = {
      {R"({"columnNames":["a"],"outputPath":"o","selectedDates":[],"forwardFill":null})", "ok"},
      {R"({"columnNames":["a"],"outputPath":"o","forwardFill":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"columnNames":["a"]})", "missing field `output_path`"},
  };
  for (const auto& c : file_export) {
    EXPECT_EQ(value_error<FileTrendExportRequest>(c.input), c.expected) << c.input;
  }

  // An empty list and `false` must arrive as given values, while a null `endEpochMs` must arrive
  // as no value. The topic "7" stays a string.
  auto r = from_value<DeviceTrendExportRequest>(*parse_value(
      R"({"deviceId":"d","ipAddress":"i","topics":["7"],"outputPath":"o","selectedDates":[],
          "forwardFill":false,"endEpochMs":null})"));
  // The checks below dereference the result, so a failed read has to end the test here.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->selected_dates, std::vector<std::string>{});
  EXPECT_EQ(r->forward_fill, false);
  EXPECT_EQ(r->end_epoch_ms, std::nullopt);
  EXPECT_EQ(r->topics, std::vector<std::string>{"7"});
}

TEST(TrendServerReplies, ReadWholeBodiesAndWriteElementsBack) {
  // Positions follow the reader's progress through the text. A missing field is noticed at the
  // closing brace, column 11 of `{"days":[]}`; a bad number at its last digit, so 65536 starting
  // at column 34 gives 38; a repeated key at its closing quote. Only whitespace may follow the
  // body: a newline passes, but a second `{` at column 25 is refused. At the end of input the
  // column equals the bytes consumed, 0 for empty text and 2 for two spaces.
  const Case summary[] = {
      {R"({"days":[],"topics":[]})", "ok"},
      {"{\"days\":[],\"topics\":[]}\n", "ok"},
      {R"({"days":[]})", "missing field `topics` at line 1 column 11"},
      {R"({"days":[],"topics":[]} {})", "trailing characters at line 1 column 25"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {R"({"days":[],"topics":[{"topic_id":65535,"mqtt_topic":"m","name":""}]})", "ok"},
      {R"({"days":[],"topics":[{"topic_id":65536,"mqtt_topic":"m","name":""}]})",
       "invalid value: integer `65536`, expected u16 at line 1 column 38"},
      {R"({"days":[],"topics":[{"topic_id":12.0,"mqtt_topic":"m","name":""}]})",
       "invalid type: floating point `12.0`, expected u16 at line 1 column 37"},
      {R"({"days":[],"days":[],"topics":[]})", "duplicate field `days` at line 1 column 17"},
  };
  for (const auto& c : summary) {
    EXPECT_EQ(text_error<SummaryResponse>(c.input), c.expected) << c.input;
  }

  // The numbers sit at their type limits: 255 for u8 and 4294967295 for u32. The hour is bounded
  // by its type alone, not by the clock. `decimals`, `size_bytes` and `sha256` are left out so
  // that the write-back below can show what becomes of them.
  const std::string chunk =
      R"({"date":"2024-05-07","topic_id":7,"mqtt_topic":"m","name":"N","hour":255,)"
      R"("start_epoch_ms":-1,"end_epoch_ms":2,"record_count":4294967295,"relative_path":"a/b.bin"})";
  // Strings are used instead of Case because the first input is concatenated, and a stored pointer
  // into that temporary would dangle. A value out of range is reported as soon as it is read,
  // before the fields still missing from the same object. The missing `relative_path` is reported
  // at column 126, where the chunk's own brace closes, not at the end of the body.
  const std::pair<std::string, std::string> plan[] = {
      {"{\"chunks\":[" + chunk + "]}", "ok"},
      {R"({"chunks":[{"date":"d","topic_id":7,"mqtt_topic":"m","name":"N","hour":256}]})",
       "invalid value: integer `256`, expected u8 at line 1 column 74"},
      {R"({"chunks":[{"record_count":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 37"},
      {R"({"chunks":[{"date":"d","topic_id":7,"mqtt_topic":"m","name":"N","hour":1,"start_epoch_ms":1,"end_epoch_ms":2,"record_count":1}]})",
       "missing field `relative_path` at line 1 column 126"},
  };
  for (const auto& [input, expected] : plan) {
    EXPECT_EQ(text_error<SyncPlanResponse>(input), expected) << input;
  }

  // The unknown key `extra` holds nested values, so the reader must skip a whole subtree to reach
  // `chunks`.
  const auto reply =
      read_ok<SyncPlanResponse>("{\"extra\":[1,{\"x\":2}],\"chunks\":[" + chunk + "]}");
  // `extra` is not written back, and optional fields absent from the input come out as null
  // instead of being dropped.
  EXPECT_EQ(
      to_compact(reply),
      R"({"chunks":[{"date":"2024-05-07","topic_id":7,"mqtt_topic":"m","name":"N",)"
      R"("decimals":null,"hour":255,"start_epoch_ms":-1,"end_epoch_ms":2,)"
      R"("record_count":4294967295,"relative_path":"a/b.bin","size_bytes":null,"sha256":null}]})");

  // The input gives `topics` before `days`, while the output below has them in declared order.
  // Null `records` and 0 `records` must stay distinct.
  const auto days = read_ok<SummaryResponse>(
      R"({"topics":[{"topic_id":1,"mqtt_topic":"m","name":"","records":null},)"
      R"({"topic_id":2,"mqtt_topic":"n","name":"x","records":0}],)"
      R"("days":[{"date":"2024-05-07","topic_count":1,"chunk_count":2,"bytes":3}]})");
  EXPECT_EQ(to_compact(days),
            R"({"days":[{"date":"2024-05-07","start_epoch_ms":null,"end_epoch_ms":null,)"
            R"("topic_count":1,"chunk_count":2,"bytes":3}],"topics":[{"topic_id":1,)"
            R"("mqtt_topic":"m","name":"","records":null},{"topic_id":2,"mqtt_topic":"n",)"
            R"("name":"x","records":0}]})");

  // The dates are kept as received: the repeat is not removed and "x" is not rejected as a date.
  const auto catalog = read_ok<LogCatalogResponse>(R"({"dates":["2024_05_07","2024_05_07","x"]})");
  EXPECT_EQ(catalog.dates, (std::vector<std::string>{"2024_05_07", "2024_05_07", "x"}));
  // Null does not stand for an empty list. Column 12 is the last letter of `null`.
  EXPECT_EQ(text_error<CatalogResponse>(R"({"days":null})"),
            "invalid type: null, expected a sequence at line 1 column 12");
}

// The structs are filled by position, so reordering their members changes both these initializers
// and the expected key order.
TEST(CommandResults, WriteEveryKeyInDeclaredOrder) {
  EXPECT_EQ(
      to_compact(CsvExportResult{true, 3, 8, "out.csv", std::nullopt}),
      R"({"success":true,"rows_exported":3,"columns_exported":8,"output_path":"out.csv","error":null})");
  // A failed result still writes its zero counts, so the set of keys does not depend on success.
  EXPECT_EQ(
      to_compact(TrendImportResult{false, 0, 0, "No trend chunks matched the selected filters"}),
      R"({"success":false,"rows_imported":0,"columns_imported":0,"error":"No trend chunks matched the selected filters"})");
  // This row count is the largest unsigned 64-bit value. It must be written digit for digit, since
  // a detour through double would round it to 18446744073709551616.
  EXPECT_EQ(
      to_compact(std::vector<TrendFileImportResult>{{"a.csv", true, 18446744073709551615u, 2, {}}}),
      R"([{"filename":"a.csv","success":true,"rows_imported":18446744073709551615,"columns_imported":2,"error":null}])");
  // Unlike the results above, this type writes camelCase keys.
  EXPECT_EQ(
      to_compact(FileDataSource{"none", 0, {}, {}, 0, 0}),
      R"({"source":"none","csvFileCount":0,"nativeBundleId":null,"nativeSourceAlias":null,"nativeAlarmCount":0,"nativeAuditCount":0})");

  TrendSeries series{"T \"1\"\\\t\x01é", {}, false, 0};
  series.data.push_back({"2024-05-07 13:45:10", 21.0, -1});
  // JSON has no form for NaN or infinity, so both are written as null and the point keeps its
  // timestamps. The finite 21.0 above keeps its `.0`, which marks it as floating point.
  series.data.push_back({"t", std::numeric_limits<double>::quiet_NaN(), 0});
  series.data.push_back({"t", 0.1, 1});
  series.data.push_back({"t", -std::numeric_limits<double>::infinity(), 1});
  EXPECT_EQ(
      to_compact(series),
      "{\"column_name\":\"T \\\"1\\\"\\\\\\t\\u0001é\",\"data\":["
      R"({"timestamp":"2024-05-07 13:45:10","value":21.0,"timestamp_ms":-1},)"
      R"({"timestamp":"t","value":null,"timestamp_ms":0},)"
      R"({"timestamp":"t","value":0.1,"timestamp_ms":1},)"
      R"({"timestamp":"t","value":null,"timestamp_ms":1}],"downsampled":false,"original_count":0})");
  EXPECT_EQ(to_compact(std::vector<TrendSeries>{}), "[]");
  EXPECT_EQ(
      to_compact(ImportedFileInfo{1, "f.csv", 10, "2024", 5, 2}),
      R"({"id":1,"filename":"f.csv","file_size":10,"imported_at":"2024","row_count":5,"column_count":2})");
  EXPECT_EQ(to_compact(TrendColumnInfo{"c", 4}), R"({"name":"c","count":4})");
  EXPECT_EQ(to_compact(ReSignInAnswer{"ann"}), R"({"username":"ann"})");

  // A free JSON value comes out with its keys in byte order.
  Json free = Json::object();
  free["b"] = 1;
  free["a"] = 2;
  free["C"] = 3;
  // Uppercase `C` is 0x43 and `a` is 0x61, so `C` comes first regardless of insertion order.
  EXPECT_EQ(compact_text(free), R"({"C":3,"a":2,"b":1})");
}

TEST(TrendProgress, PercentRule) {
  struct P {
    std::uint64_t completed, total;
    int percent;
  };
  // A zero total gives 0 instead of dividing by zero. Halves round up: 1 of 8 is 12.5 and gives
  // 13, 1 of 200 is 0.5 and gives 1, but 1 of 201 is just under 0.5 and gives 0. So 199 of 200
  // already shows 100 with one item left. Counts beyond the total stop at 100, and the last row
  // would wrap if `completed` were multiplied by 100 in 64 bits.
  const P table[] = {
      {0, 0, 0},   {5, 0, 0},   {1, 3, 33},  {2, 3, 67},
      {1, 8, 13},  {1, 200, 1}, {1, 201, 0}, {199, 200, 100},
      {5, 4, 100}, {1, 1, 100}, {0, 7, 0},   {std::numeric_limits<std::uint64_t>::max(), 1, 100}};
  for (const auto& p : table) {
    EXPECT_EQ(trend_progress_percent(p.completed, p.total), p.percent)
        << p.completed << " of " << p.total;
  }
  EXPECT_EQ(to_compact(make_trend_progress("Downloading", 1, 8)),
            R"({"stage":"Downloading","completed":1,"total":8,"percent":13})");
  // Here the percentage stays fractional, 12.5 where make_trend_progress gives 13, and the keys
  // come out sorted because the result is a free JSON value.
  EXPECT_EQ(compact_text(history_csv_progress("Writing history CSV", 1, 8)),
            R"({"completed":1,"percent":12.5,"stage":"Writing history CSV","total":8})");
  // With nothing to do the percentage is still a floating-point 0.0, not NaN written as null.
  EXPECT_EQ(compact_text(history_csv_progress("Writing history CSV", 0, 0)),
            R"({"completed":0,"percent":0.0,"stage":"Writing history CSV","total":0})");
}

// `kind` decides which row type applies, yet it may come after `rows`, so the rows cannot be
// judged until the tag is known.
TEST(LogCsvExportRequest, TagAnywhereRowsStrict) {
  // An audit row needs only `time` and `date`.
  const std::string audit_row = R"({"time":"10:00","date":"05/07/2024"})";
  const std::string note_row =
      R"({"name":"n","description":"d","notificationType":"Critical","status":"Live",)"
      R"("setTime":"01:00 PM","setDate":"05/07/2024","resetTime":"","resetDate":"","id":9})";
  // The tag is matched by exact case, so `Audit` is unknown. Messages here use the camelCase
  // `outputPath`, unlike the trend requests. A field that may be left out still refuses null, as
  // `user` shows, and null `rows` is a type error, not a missing field. A row must be an object,
  // so a positional array is refused. Rows of both kinds cannot be mixed: under `notifications`
  // the audit row fails on `name`.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"kind":"audit","outputPath":"o","rows":[)" + audit_row + "]}", "ok"},
      {R"({"outputPath":"o","rows":[)" + note_row +
           R"(],"kind":"notifications","use24HourTime":true})",
       "ok"},
      {R"({"outputPath":"o","rows":[],"kind":"Audit"})",
       "unknown variant `Audit`, expected `notifications` or `audit`"},
      {R"({"outputPath":"o","rows":[],"kind":3})",
       "invalid type: integer `3`, expected variant identifier"},
      {R"({"outputPath":"o","rows":[]})", "missing field `kind`"},
      {R"({"kind":"audit","outputPath":"o","rows":null})",
       "invalid type: null, expected a sequence"},
      {R"({"kind":"audit","outputPath":"o"})", "missing field `rows`"},
      {R"({"kind":"audit","rows":[]})", "missing field `outputPath`"},
      {R"({"kind":"audit","outputPath":null,"rows":[]})", "invalid type: null, expected a string"},
      {R"({"kind":"audit","outputPath":"o","rows":[{"time":"t","date":"d","user":null}]})",
       "invalid type: null, expected a string"},
      {R"({"kind":"audit","outputPath":"o","rows":[{"time":"t"}]})", "missing field `date`"},
      {R"({"kind":"audit","outputPath":"o","rows":[{"time":"t","date":5}]})",
       "invalid type: integer `5`, expected a string"},
      {R"({"kind":"audit","outputPath":"o","rows":[["a","b","c","d","e","f","t","d"]]})",
       "invalid type: sequence, expected struct AuditCsvRow"},
      {R"({"kind":"notifications","outputPath":"o","rows":[{"name":"n","description":"d","notificationType":"t","status":"s","setTime":"1","setDate":"2","resetDate":""}]})",
       "missing field `resetTime`"},
      {R"({"kind":"notifications","outputPath":"o","rows":[)" + note_row + "," + audit_row + "]}",
       "missing field `name`"},
      {R"("audit")",
       "invalid type: string \"audit\", expected internally tagged enum LogCsvExportRequest"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(value_error<LogCsvExportRequest>(input), expected) << input;
  }

  // The same request is read with the tag first and with the tag last, and both must give the same
  // alternative and contents.
  const auto first = from_value<LogCsvExportRequest>(
      *parse_value(R"({"kind":"audit","outputPath":" a ","rows":[{"time":"t","date":"d"}]})"));
  const auto last = from_value<LogCsvExportRequest>(
      *parse_value(R"({"rows":[{"date":"d","time":"t"}],"outputPath":" a ","kind":"audit"})"));
  ASSERT_TRUE(first && last);
  // std::get throws if the other alternative was chosen, which fails the test.
  const auto& a = std::get<LogCsvExportRequest::Audit>(first->alternative);
  const auto& b = std::get<LogCsvExportRequest::Audit>(last->alternative);
  // The spaces around the path are kept; reading does not trim it.
  EXPECT_EQ(a.output_path, " a ");
  EXPECT_EQ(b.output_path, " a ");
  ASSERT_EQ(a.rows.size(), 1u);
  EXPECT_EQ(a.rows[0].time, b.rows[0].time);
  // Text fields left out of an audit row read as empty strings.
  EXPECT_EQ(a.rows[0].action, "");
  EXPECT_EQ(a.rows[0].role, "");

  // From JSON text the same refusals carry a position.
  EXPECT_EQ(text_error<LogCsvExportRequest>(R"({"kind":"audit","kind":"audit"})"),
            "duplicate field `kind` at line 1 column 22");
}

}  // namespace
}  // namespace corvane::records
