// The CSV exports of a native dataset, read back with Python's csv module, and the texts
// its log history is stored and exported with.

#include <atomic>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "native/dataset_queries.hpp"
#include "native/dataset_trend_csv.hpp"
#include "native/native_log_csv.hpp"
#include "native/native_log_texts.hpp"
#include "trend/log_csv_texts.hpp"
#include "unit/native/failing_statement.hpp"
#include "unit/native/native_fixture.hpp"
#include "unit/trend/python_csv.hpp"

namespace corvane::native::testing {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

// Starts each test with bundle-A imported and an empty output folder. The helpers run one export
// with the shared cancel flag and collect its progress stages, so a test can set the flag first or
// look at the stages afterwards.
class NativeExportTest : public NativeDatasetTest {
 protected:
  void SetUp() override {
    registry = open();
    import(registry, small_package());
    fs::create_directories(out());
  }
  // Lies beside the registry's folder, not in it, so exports and dataset files never mix.
  fs::path out() const { return temp.path() / "out"; }
  // Names in the output folder other than the finished exports.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out())) {
      const auto name = entry.path().filename().string();
      // Work files are recognised by a leading dot, so a finished trend.csv or log.csv is not
      // reported.
      if (name.starts_with(".")) names.push_back(name);
    }
    return names;
  }
  Result<NativeTrendCsvResult> trend_csv(std::vector<std::string> labels, bool forward_fill,
                                         std::optional<std::set<std::string>> days = std::nullopt) {
    // The range runs from one second before the first sample to ten seconds after it, so it covers
    // the package's samples at 0, 1 and 2 seconds. Days left unset mean no day filter, while an
    // empty set of days matches nothing.
    NativeTrendCsvRequest request{"bundle-A",         std::move(labels), base_ms() - 1000,
                                  base_ms() + 10'000, std::move(days),   forward_fill,
                                  out() / "trend.csv"};
    return write_native_trend_csv(registry, request, record_progress(), cancel);
  }
  Result<std::uint64_t> log_csv(const std::string& kind, const std::string& name = "log.csv") {
    // The kind is passed on unchecked, so that a test can send a wrong one.
    return write_native_log_csv(registry, {"bundle-A", kind, true, out() / name}, record_progress(),
                                cancel);
  }
  trend::LogCsvProgress record_progress() {
    // Stages add up over all exports of a test, so after several runs just the last entry tells
    // how the latest one ended.
    return [this](const records::TrendProgress& p) { stages.push_back(p.stage); };
  }
  // Adds alarm rows as an older console or another unit may have written them.
  void add_alarm_rows(const std::vector<std::tuple<std::int64_t, std::string, std::string,
                                                   std::string, std::string>>& rows) {
    // Writes straight into the dataset's database and so passes by the import, which lets a test
    // store texts with odd case, spaces or unknown events.
    auto db = open_registered_dataset(registry, "bundle-A");
    ASSERT_TRUE(db);
    // The imported alarms go first. Called with no rows, this leaves a dataset without alarm
    // history.
    ASSERT_TRUE(db->exec("DELETE FROM alarm_events"));
    // The values are given without column names, so they depend on the column order of the table.
    auto insert =
        db->prepare("INSERT INTO alarm_events VALUES ('', ?1, '', ?2, ?3, ?4, ?5, 'detail', '')");
    ASSERT_TRUE(insert);
    for (const auto& [ts, event, level, name, topic] : rows) {
      // SQLite refuses new bindings on a statement that has run until it is reset.
      insert->reset();
      ASSERT_TRUE(insert->bind_int64(1, ts));
      ASSERT_TRUE(insert->bind_text(2, event));
      ASSERT_TRUE(insert->bind_text(3, level));
      ASSERT_TRUE(insert->bind_text(4, name));
      ASSERT_TRUE(insert->bind_text(5, topic));
      ASSERT_TRUE(insert->run());
    }
  }

  NativeDatasetRegistry registry;
  std::atomic<bool> cancel{false};
  std::vector<std::string> stages;
};

TEST_F(NativeExportTest, TrendCsvMergesColumnsBySecondWithAndWithoutFill) {
  auto plain = trend_csv({"Supply Temp", "Return Temp"}, false);
  ASSERT_TRUE(plain) << plain.error();
  // Three samples at three different seconds give three rows; samples of both columns within one
  // second would share a row.
  EXPECT_EQ(plain->rows_written, 3U);
  EXPECT_EQ(plain->columns_written, 2U);
  auto csv = corvane::testing::read_csv_with_python(out() / "trend.csv");
  EXPECT_FALSE(csv.bom);
  // Each column uses its own topic's decimals: one for Supply Temp, hence 1.0, and none for Return
  // Temp, hence 5. Without fill, a second in which a topic has no sample leaves its cell empty.
  EXPECT_EQ(csv.rows, (Rows{{"timestamp", "Supply Temp", "Return Temp"},
                            {"2024-03-05 14:07:00", "1.0", ""},
                            {"2024-03-05 14:07:01", "", "5"},
                            {"2024-03-05 14:07:02", "2.0", ""}}));
  EXPECT_EQ(stages.back(), "Complete");

  // Fill carries the last value forward: 1.0 is repeated at 14:07:01 and 5 at 14:07:02. Return
  // Temp stays empty in the first row, since there is no earlier value to carry. This run also
  // replaces the file of the first.
  ASSERT_TRUE(trend_csv({"Supply Temp", "Return Temp"}, true));
  EXPECT_EQ(corvane::testing::read_csv_with_python(out() / "trend.csv").rows,
            (Rows{{"timestamp", "Supply Temp", "Return Temp"},
                  {"2024-03-05 14:07:00", "1.0", ""},
                  {"2024-03-05 14:07:01", "1.0", "5"},
                  {"2024-03-05 14:07:02", "2.0", "5"}}));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(NativeExportTest, TrendCsvRefusalsLeaveTheOldFileAndNoWorkFiles) {
  { std::ofstream(out() / "trend.csv") << "old"; }
  struct Case {
    std::vector<std::string> labels;
    std::optional<std::set<std::string>> days;
    std::string error;
  };
  // The last two cases meet the same error in different ways: one names a day without data, the
  // other gives an empty set of days, which is not the same as giving none.
  const Case cases[] = {
      {{}, std::nullopt, "Select at least one native data point to export"},
      {{"Nope"}, std::nullopt, "Native data point is unavailable: Nope"},
      {{"Supply Temp"},
       std::set<std::string>{"2024-03-06"},
       "No native trend data matched the selected data points and days"},
      {{"Supply Temp"},
       std::set<std::string>{},
       "No native trend data matched the selected data points and days"},
  };
  for (const auto& c : cases) {
    auto refused = trend_csv(c.labels, false, c.days);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
  }
  // The flag is set before the export starts and stays set, so this case has to come after the
  // others.
  cancel = true;
  EXPECT_EQ(trend_csv({"Supply Temp"}, false).error(), "Export canceled");
  // The text written at the start is still there, so no refused or canceled run touched the
  // target.
  std::ifstream old(out() / "trend.csv");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old");
  EXPECT_TRUE(leftovers().empty());
}

TEST(NativeValueText, RoundsFromTheBinaryValueTiesToEven) {
  EXPECT_EQ(format_native_value(21.6F, 0), "22");
  // 22.5 and 23.5 are exact in binary, so they are true ties and go to the even neighbour, 22 and
  // 24. Rounding half up would give 23 for the first.
  EXPECT_EQ(format_native_value(22.5F, 0), "22");
  EXPECT_EQ(format_native_value(23.5F, 0), "24");
  EXPECT_EQ(format_native_value(21.6F, 1), "21.6");
  // Also an exact tie, between -0.2 and -0.3, and the even last digit wins.
  EXPECT_EQ(format_native_value(-0.25F, 1), "-0.2");
}

TEST_F(NativeExportTest, AlarmCsvPairsEventsIntoOccurrences) {
  const std::int64_t m = 60'000;
  const std::int64_t t = base_ms();
  // A clear closes the newest open event with the same name and topic. For A, the clear at minute
  // 2 closes the raise of minute 1, and the one at minute 3 closes the raise of minute 0. Case and
  // outer spaces do not matter in the event, the name or the topic.
  add_alarm_rows({
      {t, "Raised", "Critical", "A", "p/a"},
      {t + 1 * m, "Raised", "Critical", " A ", "p/a "},   // same key after trimming
      {t + 2 * m, "Cleared", "Critical", "A", "p/a"},     // closes the newer one
      {t + 3 * m, "  CLEARED ", "Critical", "A", "p/a"},  // closes the older one
      {t + 4 * m, "Raised", "Warning", "B", "p/b"},
      {t + 4 * m, "Raised", "Advisory", "B", "p/b"},  // a stored copy: counted once
      {t + 5 * m, "Updated", "Warning", "B", "p/b"},
      {t + 6 * m, "Cleared", "Warning", "B", "p/b"},   // closes the update; the raise stays open
      {t + 7 * m, "Cleared", "fault", "", "p/c"},      // no open one: zero length, named Alarm
      {t + 8 * m, "Unknown", "Critical", "A", "p/a"},  // never exported
      {0, "Raised", "Critical", "A", "p/a"},           // nor is a time of 0
  });
  auto rows = log_csv("alarm");
  ASSERT_TRUE(rows) << rows.error();
  // Two occurrences of A, two of B (the raise and the update) and the lone clear make five. The
  // stored copy, the unknown event and the row at time 0 add nothing.
  EXPECT_EQ(*rows, 5U);
  auto csv = corvane::testing::read_csv_with_python(out() / "log.csv");
  // The log export starts with a byte order mark, which the trend export does not.
  EXPECT_TRUE(csv.bom);
  // Newest set time first. The raise of B at 14:11 was never closed, so its reset cells are empty,
  // yet its status still reads Historical.
  EXPECT_EQ(
      csv.rows,
      (Rows{
          {"Name", "Description", "Type", "Status", "Set Time", "Set Date", "Reset Time",
           "Reset Date"},
          {"Alarm", "detail", "Fault", "Historical", "14:14", "03/05/2024", "14:14", "03/05/2024"},
          {"B", "detail", "Warning", "Historical", "14:12", "03/05/2024", "14:13", "03/05/2024"},
          {"B", "detail", "Warning", "Historical", "14:11", "03/05/2024", "", ""},
          {"A", "detail", "Fault", "Historical", "14:08", "03/05/2024", "14:09", "03/05/2024"},
          {"A", "detail", "Fault", "Historical", "14:07", "03/05/2024", "14:10", "03/05/2024"},
      }));
  EXPECT_EQ(stages.back(), "Complete");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(NativeExportTest, AuditCsvNewestFirstWithActionAndChange) {
  auto rows = log_csv("audit");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, 2U);
  // The configuration change happened five seconds after the sign-in, so it comes first, although
  // both show 14:07 because the time column has no seconds.
  EXPECT_EQ(
      corvane::testing::read_csv_with_python(out() / "log.csv").rows,
      (Rows{{"Action", "Change", "Client", "Client Address", "User", "Role", "Time", "Date"},
            {"Configuration Changed", "setpoint", "console", "127.0.0.1", "admin", "Admin", "14:07",
             "03/05/2024"},
            {"Sign In", "", "console", "127.0.0.1", "admin", "Admin", "14:07", "03/05/2024"}}));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(NativeExportTest, LogCsvRefusalsLeaveNoWorkFiles) {
  // The kind has to match exactly: a capital letter is enough for a refusal.
  EXPECT_EQ(log_csv("Alarm").error(), "Native log export kind must be alarm or audit");
  EXPECT_EQ(log_csv("").error(), "Native log export kind must be alarm or audit");
  // Empties the alarm table. The export then reports missing history and does not write a file
  // with just a header.
  add_alarm_rows({});
  EXPECT_EQ(log_csv("alarm").error(), "This native dataset does not contain alarm history");
  EXPECT_EQ(write_native_log_csv(registry, {"missing", "audit", false, out() / "x.csv"}, {}, cancel)
                .error(),
            "Native dataset database was not found");
  // Set last, because the flag stays on for each later export in the test.
  cancel = true;
  EXPECT_EQ(log_csv("audit").error(), "Export canceled");
  EXPECT_FALSE(fs::exists(out() / "log.csv"));
  EXPECT_TRUE(leftovers().empty());
}

// Each statement that streams the rows names the step that failed: its start (the first
// step, which groups and sorts) or a later row.
TEST_F(NativeExportTest, LogCsvNamesTheStepThatFailed) {
  // Two alarms with different names, so each alarm statement has a second row to fail on. The
  // audit cases use the two imported audits.
  add_alarm_rows({{base_ms(), "Raised", "Critical", "A", "p/a"},
                  {base_ms() + 60'000, "Raised", "Critical", "B", "p/b"}});
  // Each case gives the start of an SQL text, the step to fail at and the expected message. The
  // alarm export has four cases because it reads in two stages, first the stored events and then
  // the paired output rows.
  const struct {
    const char* kind;
    const char* statement;
    std::size_t row;
    const char* text;
  } cases[] = {
      {"audit", "SELECT audit.ts_ms", 1, "Failed to read native audit history: interrupted"},
      {"audit", "SELECT audit.ts_ms", 2, "Failed to decode native audit history: interrupted"},
      {"alarm", "SELECT alarm.ts_ms", 1, "Failed to read native notification history: interrupted"},
      {"alarm", "SELECT alarm.ts_ms", 2,
       "Failed to decode native notification history: interrupted"},
      {"alarm", "SELECT name, description", 1,
       "Failed to read notification CSV output: interrupted"},
      {"alarm", "SELECT name, description", 2,
       "Failed to decode notification CSV output: interrupted"},
  };
  std::ofstream(out() / "log.csv") << "old";
  for (const auto& c : cases) {
    // Created inside the loop, so each case has its own planned failure and none lasts into the
    // next.
    FailingStatement failing(c.statement, c.row);
    auto rows = log_csv(c.kind);
    ASSERT_FALSE(rows) << c.text;
    // Makes sure that the planned failure was met; a statement whose text has changed would
    // otherwise go unnoticed here.
    EXPECT_TRUE(FailingStatement::failed()) << c.text;
    EXPECT_EQ(rows.error(), c.text);
  }
  std::string kept;
  std::getline(std::ifstream(out() / "log.csv"), kept);
  // Six failed exports later, the earlier file still holds its text.
  EXPECT_EQ(kept, "old");
  EXPECT_TRUE(leftovers().empty());
}

// The dataset's catalogue reads and the trend CSV export's read of its staged samples name
// the step that failed in the same way: a statement that cannot start, or a later row.
TEST_F(NativeExportTest, QueriesNameTheStepThatFailed) {
  {
    // A second date, so that the dates have a row after their first.
    auto db = open_registered_dataset(registry, "bundle-A");
    ASSERT_TRUE(db);
    // 86400000 ms is 24 hours, so the chunk with the smallest path now ends on 2024-03-06 while
    // the other still ends on 2024-03-05.
    ASSERT_TRUE(
        db->exec("UPDATE chunks SET end_epoch_ms = end_epoch_ms + 86400000 "
                 "WHERE path = (SELECT MIN(path) FROM chunks)"));
  }
  // The three calls return different result types. Each wrapper keeps just the error, so that one
  // table can hold them all.
  const auto topics = [&]() -> Status {
    auto listed = list_native_topics(registry, "bundle-A");
    if (!listed) return Err(listed.error());
    return {};
  };
  const auto dates = [&]() -> Status {
    auto listed = list_native_dates(registry, "bundle-A");
    if (!listed) return Err(listed.error());
    return {};
  };
  // Both topics together stage three samples, so the read has a second row to fail on.
  const auto samples = [&]() -> Status {
    auto written = trend_csv({"Supply Temp", "Return Temp"}, false);
    if (!written) return Err(written.error());
    return {};
  };
  const struct {
    std::function<Status()> run;
    const char* statement;
    std::size_t row;
    const char* text;
  } cases[] = {
      {topics, "SELECT topics.topic_id", 1, "Failed to read native topic catalog: interrupted"},
      {topics, "SELECT topics.topic_id", 2, "Failed to decode native topic catalog: interrupted"},
      {dates, "SELECT DISTINCT date", 1, "Failed to read native dataset dates: interrupted"},
      {dates, "SELECT DISTINCT date", 2, "Failed to decode native dataset dates: interrupted"},
      {samples, "SELECT timestamp_ms, topic_index", 1,
       "Failed to read native CSV samples: interrupted"},
      {samples, "SELECT timestamp_ms, topic_index", 2,
       "Failed to decode native CSV sample: interrupted"},
  };
  for (const auto& c : cases) {
    FailingStatement failing(c.statement, c.row);
    auto done = c.run();
    ASSERT_FALSE(done) << c.text;
    EXPECT_TRUE(FailingStatement::failed()) << c.text;
    EXPECT_EQ(done.error(), c.text);
  }
  // No earlier export ran in this test, so a trend.csv here could come only from a run that
  // failed.
  EXPECT_FALSE(fs::exists(out() / "trend.csv"));
  EXPECT_TRUE(leftovers().empty());
}

TEST(NativeLogTexts, TypeLabelsAndEventTimes) {
  // Outer spaces and case are ignored. Critical and fault both become Fault, Warning keeps its
  // name, and the other levels listed, the empty one included, fall back to Alarm.
  const std::pair<std::string, std::string> labels[] = {
      {" Critical ", "Fault"}, {"FAULT", "Fault"},       {"Warning", "Warning"},
      {"Advisory", "Alarm"},   {"information", "Alarm"}, {"", "Alarm"}};
  for (const auto& [level, label] : labels) EXPECT_EQ(notification_type_label(level), label);
  // One millisecond before the epoch belongs to the last second of 1969. Dividing towards zero
  // would give 1970-01-01 00:00:00, so the conversion has to round down.
  const auto before = format_native_event_time(-1);
  EXPECT_EQ(before.day, "1969-12-31");
  EXPECT_EQ(before.time, "1969-12-31 23:59:59 UTC");
  // A time too far ahead for a calendar date gives an empty day instead of a wrong one.
  EXPECT_EQ(format_native_event_time(std::numeric_limits<std::int64_t>::max()).day, "");
}

TEST(NativeLogTexts, StoredAuditDetailReadsBackUnchanged) {
  // Quotes, a backslash, a line break, text beyond ASCII and an empty change: the inputs that an
  // encoding is most likely to alter.
  const std::pair<std::string, std::string> details[] = {
      {"Configuration Changed", "quote \" and \\ back\nline"},
      {"Réglage", "Température → 21 °C"},
      {"Sign In", ""},
  };
  for (const auto& [action, change] : details) {
    const auto stored = records::encode_native_audit_detail(action, change);
    // The line break in the first change has to be stored escaped, so that the detail stays on one
    // line.
    EXPECT_EQ(stored.find('\n'), std::string::npos);
    const auto read = trend::audit_action_label(stored);
    EXPECT_EQ(read.action, action);
    EXPECT_EQ(read.change, change);
  }
  // Fixes the stored form itself: no spaces, and action before change. The round trip above would
  // pass with another layout too.
  EXPECT_EQ(records::encode_native_audit_detail("a", "b"), R"({"action":"a","change":"b"})");
}

}  // namespace
}  // namespace corvane::native::testing
