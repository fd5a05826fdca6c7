// Decoding and storing a unit's log: the schema, day files line by line with their
// recovery counts, interrupted and canceled days, and the compatibility decoders.

#include <gtest/gtest.h>

#include "history/day_import.hpp"
#include "history/input_recovery.hpp"
#include "import_fixture.hpp"

namespace corvane::history {
namespace {

using testing::HistoryDbFixture;

// The import tests feed a day's text to import_history_day through a reader that fills a buffer
// and returns the byte count, with 0 as the end, and then check what raw_events and imported_days
// hold. A day that fails or is canceled must leave both tables empty, because a day found in
// imported_days is not read again. The cancel flag belongs to the fixture and stays set until a
// test clears it. The InputRecovery tests need no database and call the skip counter and the
// compatibility decoders directly.
const std::string k_day = "2024_05_01";

// Gives one record without a line end, so callers add their own separators. Equal arguments give
// identical text, which the duplicate case relies on. The time is inserted unescaped and must not
// contain quotes.
std::string raise(int id, const std::string& at) {
  return R"({"alarmEvent":"Raised","alarmID":)" + std::to_string(id) +
         R"(,"alarmName":"High","level":"Critical","topic":"t","raisedAt":")" + at + R"("})";
}

class DayImport : public HistoryDbFixture {};

TEST_F(DayImport, APreparedDatabaseHoldsTheWholeEmptySchema) {
  auto database = prepare("alarm");
  // SQLite itself creates the sqlite_autoindex entries for UNIQUE and PRIMARY KEY constraints, so
  // changing a constraint can change this list too.
  EXPECT_EQ(texts(*database, "SELECT name FROM sqlite_master ORDER BY name"),
            (std::vector<std::string>{
                "history_day", "history_export_day", "history_incident", "history_name",
                "history_time", "imported_days", "logical_rows", "raw_events", "raw_legacy_order",
                "raw_order", "sqlite_autoindex_imported_days_1", "sqlite_autoindex_logical_rows_1",
                "sqlite_autoindex_raw_events_1"}));
  // Counts cannot be negative, so a sum of 0 means that each table is empty.
  EXPECT_EQ(count(*database, "raw_events") + count(*database, "logical_rows") +
                count(*database, "imported_days"),
            0);
  // An import canceled before its preparation leaves no file.
  auto canceled = std::make_shared<HistoryDatabase>("dev", "alarm", new_uuid_v4(), workspace);
  cancel = true;
  EXPECT_EQ(open_history_db_blocking(cancel, *canceled).error(),
            "History import canceled or superseded");
  EXPECT_FALSE(std::filesystem::exists(canceled->path()));
}

TEST_F(DayImport, LinesDecodeIntoRecordsWithTheirCounts) {
  // Built by length because a "\0" literal would convert to an empty string.
  const std::string nul(1, '\0');
  struct Case {
    const char* what;
    std::string payload;
    std::int64_t stored;  // raw events, or -1 for a failed day
    std::string error;
  };
  // A file with no content is a valid day with 0 records, but one whose content yields no record
  // fails. One usable record is enough to keep the day despite bad lines around it.
  const std::vector<Case> cases = {
      {"empty file", "", 0, ""},
      {"blank lines", "\n  \r\n\n", 0, ""},
      {"padding only", nul + nul + "\n" + nul + "\n", -1,
       "No valid alarm history records for 2024_05_01"},
      {"padded record", nul + nul + raise(1, "a 2024-05-01 10:00:00") + "," + nul + "\n", 1, ""},
      {"one bad line", raise(1, "x") + "\n{broken\n" + raise(2, "y") + "\n", 2, ""},
      {"array on a line", std::string("[") + raise(1, "a") + "," + raise(2, "b") + "]\n[]\n", 2,
       ""},
      {"array body", std::string("[\n") + raise(1, "a") + ",\n" + raise(2, "b") + "\n]\n", 2, ""},
      {"invalid UTF-8", "\xff\xfe\n" + raise(1, "a"), 1, ""},
      {"same record twice", raise(1, "a") + "\n" + raise(1, "a") + "\n", 1, ""},
      {"not records", "[1,\"x\"]\n{\"alarmEvent\":\"Acked\"}\n, ,\n", -1,
       "No valid alarm history records for 2024_05_01"},
  };
  for (const auto& c : cases) {
    // The cases share one day name, so each needs a fresh database; otherwise the second would be
    // skipped as already imported.
    auto database = prepare("alarm");
    auto stored = import_history_day(*database, k_day, day_reader_from(c.payload), cancel);
    if (c.stored < 0) {
      ASSERT_FALSE(stored) << c.what;
      EXPECT_EQ(stored.error(), c.error) << c.what;
      EXPECT_EQ(count(*database, "imported_days"), 0) << c.what;
      EXPECT_EQ(count(*database, "raw_events"), 0) << c.what;
      continue;
    }
    ASSERT_TRUE(stored) << c.what << ": " << stored.error();
    EXPECT_EQ(*stored, c.stored) << c.what;
    EXPECT_EQ(count(*database, "raw_events"), c.stored) << c.what;
    // This holds for the empty files too: the day is marked as imported although it stored
    // nothing.
    EXPECT_EQ(texts(*database, "SELECT day FROM imported_days"), std::vector<std::string>{k_day});
    // The day is stored once: a second import reads nothing.
    auto again = import_history_day(*database, k_day, day_reader_from(raise(9, "z")), cancel);
    EXPECT_EQ(*again, 0) << c.what;
  }
}

TEST_F(DayImport, AnInterruptedOrCanceledDayLeavesNothingAndCanBeImportedAgain) {
  auto database = prepare("alarm");
  const std::string good = raise(1, "a") + "\n" + raise(2, "b") + "\n" + raise(3, "c") + "\n";
  // The stream breaks after its first block.
  int reads = 0;
  // The first read delivers a complete record, so the empty tables below show that a valid record
  // is also discarded when its day breaks off. The importer reports its own text, not the
  // reader's.
  const DayReader broken = [&](std::span<char> buffer) -> Result<std::size_t> {
    if (reads++ > 0) return Err(std::string("connection reset"));
    const std::string first = raise(1, "a") + "\n";
    std::copy(first.begin(), first.end(), buffer.begin());
    return first.size();
  };
  EXPECT_EQ(import_history_day(*database, k_day, broken, cancel).error(),
            "Interrupted alarm history day 2024_05_01");
  EXPECT_EQ(count(*database, "raw_events"), 0);
  EXPECT_EQ(count(*database, "imported_days"), 0);

  // A cancel that lands while the day is read.
  std::size_t offset = 0;
  // A record line is 101 bytes here, so reads of 40 bytes end in the middle of a record. The
  // second read sets the flag, before the first line is complete.
  const DayReader slow = [&](std::span<char> buffer) -> Result<std::size_t> {
    if (offset > 0) cancel = true;
    const std::size_t n = std::min<std::size_t>(good.size() - offset, 40);
    std::copy_n(good.begin() + static_cast<std::ptrdiff_t>(offset), n, buffer.begin());
    offset += n;
    return n;
  };
  EXPECT_EQ(import_history_day(*database, k_day, slow, cancel).error(),
            "History import canceled or superseded");
  EXPECT_EQ(count(*database, "raw_events"), 0);
  EXPECT_EQ(count(*database, "imported_days"), 0);
  // A cancel that lands with a read of whole lines: the stream is not read again.
  cancel = false;
  int pages = 0;
  // The first read sets the flag and still returns a whole line. The limit of three pages ends the
  // stream even if the importer were to ignore the cancel.
  const DayReader by_line = [&](std::span<char> buffer) -> Result<std::size_t> {
    if (++pages > 3) return std::size_t{0};
    cancel = true;
    const std::string line = raise(pages, "a") + "\n";
    std::copy(line.begin(), line.end(), buffer.begin());
    return line.size();
  };
  EXPECT_EQ(import_history_day(*database, k_day, by_line, cancel).error(),
            "History import canceled or superseded");
  EXPECT_EQ(pages, 1);

  // Same database and same day as the failed attempts: a leftover mark in imported_days would make
  // this return 0 instead of 3.
  cancel = false;
  EXPECT_EQ(*import_history_day(*database, k_day, day_reader_from(good), cancel), 3);
  EXPECT_EQ(import_history_day(*database, "2024-05-01", day_reader_from(good), cancel).error(),
            "Invalid history day");
}

TEST(InputRecovery, KeepsFiveRedactedSamplesOfAtMost300Characters) {
  std::string long_line;
  // Each é takes two bytes in UTF-8, so a limit of 300 bytes would keep just 150 of them.
  for (int i = 0; i < 400; ++i) long_line += "é";
  InputRecovery recovery;
  for (int i = 1; i <= 7; ++i) recovery.skip(i, "invalid JSON record", long_line);
  recovery.skip(8, "invalid JSON record", R"({"password":"hunter2"})");
  EXPECT_EQ(recovery.skipped, 8u);
  ASSERT_EQ(recovery.samples.size(), 5u);
  EXPECT_EQ(recovery.samples[4].line, 5u);
  std::string three_hundred;
  for (int i = 0; i < 300; ++i) three_hundred += "é";
  EXPECT_EQ(recovery.samples[0].preview, three_hundred);  // characters, not bytes
  InputRecovery secret;
  // Redaction reaches an object nested in an array and replaces just the token's value.
  secret.skip(3, "record must be an object", R"(["x",{"token":"abc"}])");
  EXPECT_EQ(secret.samples[0].preview, R"(["x",{"token":"[redacted]"}])");
  EXPECT_EQ(format_recovery_samples(secret.samples),
            R"([(3, "record must be an object", "[\"x\",{\"token\":\"[redacted]\"}]")])");
  EXPECT_EQ(recover_history_input(secret, "alarm", "2024_05_01").error(),
            "No valid alarm history records for 2024_05_01");
  // One accepted record turns the same recovery from a failure into a success, although its
  // skipped line is still counted.
  secret.accept(true);
  EXPECT_TRUE(recover_history_input(secret, "alarm", "2024_05_01"));
}

TEST(InputRecovery, CompatibilityDecodersAndTheLegacyTimeRule) {
  const std::string text =
      R"({"alarmEvent":"Cleared","clearedAt":"Fri 2024-01-05 13:45:10","timestamp":"t","dispString":"d","password":"p"},)"
      "\n\n[1]\n" +
      std::string(1, '\0') + "\n" + R"({"alarmName":"A","raisedAt":"x","stringDisp":"s"})";
  // Blank lines, padding and values that are not objects are dropped without an error, which
  // leaves the two records.
  const auto alarms = parse_alarm_record_compat(text);
  ASSERT_EQ(alarms.size(), 2u);
  // For this cleared record clearedAt supplies the time, although a timestamp field is present
  // too.
  EXPECT_EQ(alarms[0].time_text, "Fri 2024-01-05 13:45:10");
  // This is 13:45:10 on 5 January 2024 read as UTC, in milliseconds.
  EXPECT_EQ(alarms[0].ts_ms, 1704462310000);
  EXPECT_EQ(alarms[0].detail, "d");
  EXPECT_EQ(alarms[0].raw.find("\"p\""), std::string::npos);  // shown redacted
  EXPECT_EQ(alarms[1].time_text, "x");
  EXPECT_EQ(alarms[1].detail, "s");

  // That date was a Friday, so the weekday word is not checked against it, and the trailing UTC
  // does not change the result.
  const auto audits = parse_audit_record_compat(
      R"({"time":"Mon 2024-01-05 13:45:10 UTC","source":{"user":"ann"}})");
  ASSERT_EQ(audits.size(), 1u);
  EXPECT_EQ(audits[0].detail, "");
  EXPECT_EQ(audits[0].user, "ann");
  EXPECT_EQ(audits[0].ts_ms, 1704462310000);
  // The result is 0 when the text cannot be read: here the time of day is absent, and in the next
  // line the leading weekday.
  EXPECT_EQ(parse_legacy_time_ms("Fri 2024-01-05"), 0);
  EXPECT_EQ(parse_legacy_time_ms("2024-01-05 13:45:10"), 0);
}

}  // namespace
}  // namespace corvane::history
