// A unit's alarm and audit log lines: preparation, reading, and the rows built from them.

#include <gtest/gtest.h>

#include "record_cases.hpp"
#include "records/history/log_records.hpp"

namespace corvane::records {
namespace {

TEST(LogRecords, LinePreparation) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes in the strings; a plain literal would end at the first one.
  // Blanks, trailing commas and zero bytes are stripped however they are mixed, so "},,, \r" ends
  // at the brace, and a line made only of these comes out empty.
  const std::pair<std::string, std::string> cases[] = {
      {"  {\"a\":1},,, \r", "{\"a\":1}"},
      {"\xEF\xBB\xBF{}\r\n", "{}"},  // byte-order mark and CR LF
      {"\0\0{}\0\0"s, "{}"},
      {"\xE2\x80\x83{} ,\xC2\xA0", "{}"},  // em space, no-break space
      {",,, ", ""},
      {"\0\0\0"s, ""},
  };
  for (const auto& [line, prepared] : cases) EXPECT_EQ(prepare_log_line(line), prepared) << line;
}

TEST(LogRecords, TimeTexts) {
  // The first word is skipped whatever it is, so "x" does as well as a weekday, and a text that
  // starts with the date fails. Days and hours out of range are refused, not rolled over. Unpadded
  // parts are read: 2024-5-7 1:2:3 is 3723 seconds past midnight UTC. Zero means unreadable but is
  // also the epoch itself, so the result alone cannot tell them apart.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"Tue 2024-05-07 13:45:10", 1715089510000},
      {"x  2024-05-07\t13:45:10 trailing words", 1715089510000},
      {"2024-05-07 13:45:10", 0},
      {"Tue 2024-05-07", 0},
      {"Tue 2024-02-30 00:00:00", 0},
      {"Tue 2024-05-07 24:00:00", 0},
      {"Tue 2024/05/07 13:45:10", 0},
      {"Thu 1970-01-01 00:00:00", 0},
      {"Wed 1969-12-31 23:59:59", -1000},
      {"Tue 2024-5-7 1:2:3", 1715043723000},
      {"", 0},
  };
  for (const auto& [text, ms] : cases) EXPECT_EQ(history_time_text_ms(text), ms) << text;
}

TEST(LogRecords, ReadingAndAlarmRows) {
  // "Level" is an unknown key because names are case-sensitive, so its number does no harm. A line
  // that opens with a bracket is refused as a sequence at column 0, before its content is read,
  // which is why the unclosed "[" gives the same error as a complete array.
  const std::pair<const char*, const char*> readable[] = {
      {"{}", "ok"},
      {R"({"level":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"level":"Critical","Level":5,"x":{"deep":[1]}})", "ok"},
      {R"({}{})", "trailing characters at line 1 column 3"},
      {"[", "invalid type: sequence, expected struct AlarmRecord at line 1 column 0"},
      {"]", "expected value at line 1 column 1"},
      {R"(["raised"])", "invalid type: sequence, expected struct AlarmRecord at line 1 column 0"},
  };
  for (const auto& [line, expected] : readable) {
    auto r = read_alarm_record(line);
    EXPECT_EQ(r ? std::string("ok") : r.error().text(), expected) << line;
  }

  struct RowCase {
    const char* line;
    const char* time_text;
    std::int64_t ts_ms;
    const char* detail;
  };
  // The time is the first of raisedAt, clearedAt and timestamp that is not null or absent. An
  // empty string counts as present and stops the search, so the third row has no time text despite
  // its clearedAt. The detail is chosen the same way, stringDisp before dispString. The text "t"
  // is kept although it yields 0 ms.
  const RowCase rows[] = {
      {"{}", "", 0, ""},
      {R"({"raisedAt":null,"clearedAt":"Tue 2024-05-07 13:45:10","timestamp":"t"})",
       "Tue 2024-05-07 13:45:10", 1715089510000, ""},
      {R"({"raisedAt":"","clearedAt":"c"})", "", 0, ""},
      {R"({"timestamp":"t","stringDisp":"","dispString":"d"})", "t", 0, ""},
      {R"({"stringDisp":null,"dispString":"d"})", "", 0, "d"},
  };
  for (const auto& c : rows) {
    auto record = read_alarm_record(c.line);
    ASSERT_TRUE(record) << c.line;
    const AlarmLogRow row = alarm_log_row(*record, c.line);
    EXPECT_EQ(row.time_text, c.time_text) << c.line;
    EXPECT_EQ(row.ts_ms, c.ts_ms) << c.line;
    EXPECT_EQ(row.detail, c.detail) << c.line;
    EXPECT_EQ(row.raw, c.line);
  }

  auto full = read_alarm_record(
      R"({"alarmEvent":"raised","alarmName":"High","level":"Critical","topic":"t/1","raisedAt":"Tue 2024-05-07 13:45:10"})");
  ASSERT_TRUE(full);
  // This text is not the line the record was read from, which shows that raw is taken from the
  // second argument and escaped, not rebuilt from the record.
  const std::string raw = R"({"a":"\"q\""})";
  EXPECT_EQ(to_compact(alarm_log_row(*full, raw)),
            R"({"tsMs":1715089510000,"timeText":"Tue 2024-05-07 13:45:10","event":"raised",)"
            R"("level":"Critical","alarmName":"High","topic":"t/1","detail":"",)"
            R"("raw":"{\"a\":\"\\\"q\\\"\"}"})");
}

TEST(LogRecords, AuditRows) {
  struct RowCase {
    const char* line;
    const char* expected;  // the row written, or the read error
  };
  // The detail is the ptName of the first change only: in the third case that change has none, and
  // the later one is not used instead. A null source or changes gives the same empty row as an
  // absent one.
  const RowCase cases[] = {
      {R"({"time":"Mon 2024-05-06 08:00:00","source":{"user":"ann","userRank":"admin","client":"web","clientAddress":"10.0.0.2","version":3},"changes":[{"ptName":"sp","topic":"x","payload":"1"},{"ptName":"later"}]})",
       R"({"tsMs":1714982400000,"timeText":"Mon 2024-05-06 08:00:00","user":"ann","userRank":"admin","client":"web","clientAddress":"10.0.0.2","detail":"sp"})"},
      {R"({"source":null,"changes":null})",
       R"({"tsMs":0,"timeText":"","user":"","userRank":"","client":"","clientAddress":"","detail":""})"},
      {R"({"changes":[{"topic":"x"},{"ptName":"later"}]})",
       R"({"tsMs":0,"timeText":"","user":"","userRank":"","client":"","clientAddress":"","detail":""})"},
      {R"({"changes":[]})",
       R"({"tsMs":0,"timeText":"","user":"","userRank":"","client":"","clientAddress":"","detail":""})"},
      {R"({"source":"ann"})",
       "invalid type: string \"ann\", expected struct AuditSource at line 1 column 15"},
      {R"({"source":{"userRank":3}})",
       "invalid type: integer `3`, expected a string at line 1 column 23"},
      {R"({"changes":["sp"]})",
       "invalid type: string \"sp\", expected struct AuditChange at line 1 column 16"},
  };
  for (const auto& c : cases) {
    auto record = read_audit_record(c.line);
    std::string got;
    if (record) {
      got = to_compact(audit_log_row(*record, c.line));
      // Cuts the row before its raw key and closes the object again, so the expected texts need
      // not repeat the whole input line.
      got = got.substr(0, got.find(",\"raw\":")) + "}";
    } else {
      got = record.error().text();
    }
    EXPECT_EQ(got, c.expected) << c.line;
  }
}

}  // namespace
}  // namespace corvane::records
