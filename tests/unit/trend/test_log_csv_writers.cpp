/*
 * Checks the audit and notification CSV writers by exporting into a temporary folder and reading
 * the result back, through Python's csv module for the fields and as raw bytes for the quoting.
 * Rows come from three sources: supplied ready-made, read from native tables, or read from JSON
 * history records. NativeCursor and HistoryCursor build the tables in memory, while the LogCsv
 * fixture holds the target folder and the cancel flag handed to the writers. An export that fails
 * or is canceled must leave the old target as it was. The last tests call the text helpers
 * directly.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/sqlite.hpp"
#include "support/temp_dir.hpp"
#include "trend/csv_export_file.hpp"
#include "trend/log_csv_texts.hpp"
#include "trend/log_csv_writers.hpp"
#include "unit/trend/python_csv.hpp"

namespace corvane::trend {
namespace {

using records::AuditCsvRow;
using records::NotificationCsvRow;
using Rows = std::vector<std::vector<std::string>>;

const Rows::value_type k_audit_header = {"Action", "Change", "Client", "Client Address",
                                         "User",   "Role",   "Time",   "Date"};
const Rows::value_type k_notification_header = {
    "Name", "Description", "Type", "Status", "Set Time", "Set Date", "Reset Time", "Reset Date"};

// Binary mode keeps the byte-order mark and line endings exactly as written, which the parsed view
// of python_rows cannot show.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream out;
  out << file.rdbuf();
  return out.str();
}

// The file as Python's csv module reads it; the byte-order mark is required.
Rows python_rows(const std::filesystem::path& file) {
  // The mark is checked with EXPECT, so a file without it fails the test but its rows are still
  // compared.
  auto read = corvane::testing::read_csv_with_python(file);
  EXPECT_TRUE(read.bom);
  return read.rows;
}

// What is left in the folder besides the target: no ".partial" file may stay.
std::vector<std::string> leftovers(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  // Looks at the folder's direct entries and does not descend, so it must be given the folder that
  // holds the target itself.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name.ends_with(".partial")) names.push_back(name);
  }
  return names;
}

// The values stand in header order, because the row is filled by position. Callers vary the action
// and change; the other six fields are fixed.
AuditCsvRow audit(std::string action, std::string change = "c") {
  return {std::move(action), std::move(change), "client", "10.0.0.1",
          "alice",           "Admin",           "13:05",  "03/07/2025"};
}

// Only the name and the two dates vary. The set time stays 13:05 even when the set date is blank,
// which lets the date selection of the history export be tested by dates alone.
NotificationCsvRow notification(std::string name, std::string set_date = "03/07/2025",
                                std::string reset_date = "") {
  return {std::move(name), "Fan failed",        "Critical", "Live",
          "13:05",         std::move(set_date), "",         std::move(reset_date)};
}

class LogCsv : public ::testing::Test {
 protected:
  std::string target(const std::string& name = "export.csv") const {
    return (dir_ / name).string();
  }
  const testing::TempDir& dir() const { return dir_; }

  // GoogleTest builds a new fixture for each test, so the flag starts out false every time. Within
  // one test it keeps its value from one export to the next.
  std::atomic<bool> cancel_{false};

 private:
  testing::TempDir dir_;
};

TEST_F(LogCsv, SuppliedRowsReadBackFieldForField) {
  std::vector<AuditCsvRow> rows = {
      {"Configuration Changed", "Setpoint, zone 2", "say \"hi\"", "line\nbreak", "cr\rhere",
       "  padded ", "00042", ""},
      {"Sign In", "", "", "", "", "", "", ""},
      {"Ünïcødé ✓", "日本語", "", "", "", "", "01:05 PM", "12/31/1999"},
  };
  // Spelled out again as plain texts instead of being built from the rows, so that a field written
  // to the wrong column shows up.
  const Rows expected_rows = {k_audit_header,
                              {"Configuration Changed", "Setpoint, zone 2", "say \"hi\"",
                               "line\nbreak", "cr\rhere", "  padded ", "00042", ""},
                              {"Sign In", "", "", "", "", "", "", ""},
                              {"Ünïcødé ✓", "日本語", "", "", "", "", "01:05 PM", "12/31/1999"}};
  auto written = write_audit_csv_rows(target(), rows, cancel_);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 3u);
  EXPECT_EQ(python_rows(target()), expected_rows);

  // Quoted only where needed, quotes doubled, LF only, last record ended too.
  const std::string bytes = read_bytes(target());
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  // Of these fields only those with a comma, a quote, a line feed or a carriage return are quoted;
  // leading blanks and 00042 stay bare. The empty date leaves a comma right before the line end.
  EXPECT_NE(bytes.find("\nConfiguration Changed,\"Setpoint, zone 2\",\"say \"\"hi\"\"\","
                       "\"line\nbreak\",\"cr\rhere\",  padded ,00042,\n"),
            std::string::npos)
      << bytes;
  // With the line feed at index n, the header from index 3 through n is n - 2 bytes long. Here n
  // is 58: three bytes of mark and 55 of text, so 56 bytes are taken, line feed included.
  EXPECT_EQ(bytes.substr(3, bytes.find('\n') - 2),
            "Action,Change,Client,Client Address,User,Role,Time,Date\n");
  EXPECT_EQ(bytes.back(), '\n');
  EXPECT_TRUE(leftovers(dir().path()).empty());

  std::vector<NotificationCsvRow> alarms = {notification("Filter, dirty")};
  auto notified = write_notification_csv_rows(target("alarms.csv"), alarms, cancel_);
  ASSERT_TRUE(notified) << notified.error();
  EXPECT_EQ(
      python_rows(target("alarms.csv")),
      (Rows{k_notification_header,
            {"Filter, dirty", "Fan failed", "Critical", "Live", "13:05", "03/07/2025", "", ""}}));
}

TEST_F(LogCsv, NoRowsGiveTheHeaderAlone) {
  // The returned count is of data rows, so the header does not add to it.
  auto written = write_notification_csv_rows(target(), {}, cancel_);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 0u);
  EXPECT_EQ(read_bytes(target()),
            "\xEF\xBB\xBFName,Description,Type,Status,Set Time,Set Date,Reset Time,Reset Date\n");
}

TEST_F(LogCsv, FailedOrCanceledExportLeavesTheOldTargetAlone) {
  const std::string old_bytes = "previous export\n";
  // The unnamed stream is closed at the end of the statement, so the old bytes are on disk before
  // any export starts.
  std::ofstream(target()) << old_bytes;

  // The flag is up before the call, so the export must notice it without any progress callback.
  cancel_ = true;
  auto canceled = write_audit_csv_rows(target(), {audit("a"), audit("b")}, cancel_);
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error(), "Export canceled");
  EXPECT_EQ(read_bytes(target()), old_bytes);
  EXPECT_TRUE(leftovers(dir().path()).empty());
  // Left up, the flag would cancel the exports below, and they would report that instead of the
  // outcome under test.
  cancel_ = false;

  // A folder holds the target's name: refused, and the folder untouched.
  std::filesystem::create_directories(dir() / "taken" / "child");
  auto blocked = write_audit_csv_rows(target("taken"), {audit("a")}, cancel_);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Choose a valid CSV output path");
  EXPECT_TRUE(std::filesystem::exists(dir() / "taken" / "child"));
  EXPECT_TRUE(leftovers(dir().path()).empty());

  // Neither refusal above may block a later export to the same target; row 0 is the header, so the
  // new action is in row 1.
  auto replaced = write_audit_csv_rows(target(), {audit("new")}, cancel_);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(python_rows(target()).at(1).at(0), "new");
}

TEST_F(LogCsv, TargetFolderAndNameChecks) {
  // None of the folders a, b and c exists yet, so the export has to create the whole chain.
  auto nested = write_audit_csv_rows(target("a/b/c/out.csv"), {audit("x")}, cancel_);
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_TRUE(std::filesystem::exists(dir() / "a/b/c/out.csv"));

  // A regular file now sits where the next target needs a folder, so creating the directory must
  // fail.
  std::ofstream(dir() / "file") << "x";
  auto under_file = write_audit_csv_rows(target("file/out.csv"), {audit("x")}, cancel_);
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().rfind("Failed to create CSV export directory: ", 0), 0u);

  // Joining an absolute path replaces the left side, so "/" names the root itself, not something
  // in the temporary folder. The next two end in a dot name instead of a file name, and the last
  // holds a byte that is not valid UTF-8.
  for (const auto bad : {"/", "a/..", "a/.", "bad\xff.csv"}) {
    auto refused = write_audit_csv_rows(target(bad), {}, cancel_);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "Choose a valid CSV output path");
  }

  // A bare file name goes to the working folder, its temporary file beside it.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir().path());
  auto bare = write_audit_csv_rows("bare.csv", {audit("x")}, cancel_);
  const auto temp = csv_export_temp_path("alarms.csv");
  // The working folder belongs to the whole process. It is put back before the first ASSERT, which
  // could leave the test early and strand later tests in a deleted folder.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_TRUE(std::filesystem::exists(dir() / "bare.csv"));
  ASSERT_TRUE(temp);
  // The name is a leading dot, the target's name, 32 hex digits and ".partial". The "./" shows
  // that a bare name is resolved to the working folder.
  EXPECT_TRUE(
      std::regex_match(temp->string(), std::regex(R"(\./\.alarms\.csv\.[0-9a-f]{32}\.partial)")))
      << temp->string();
  // Two calls for one target must differ, so that two exports do not share a temporary file.
  EXPECT_NE(csv_export_temp_path("alarms.csv")->string(), temp->string());
}

// A native dataset's tables, as the native log export selects them.
class NativeCursor {
 public:
  // The columns are declared without types, so SQLite converts nothing: a text put into ts_ms
  // stays a text, which the unreadable-row test depends on.
  NativeCursor() : db_(*Database::open(":memory:")) {
    EXPECT_TRUE(
        db_.exec("CREATE TABLE audit (ts_ms, user, user_rank, client, client_address, detail);"
                 "CREATE TABLE alarms (name, description, level, set_ts_ms, reset_ts_ms);"));
  }
  // ASSERT returns from this helper only. A failed statement marks the test as failed, but the
  // test body goes on.
  void exec(const std::string& sql) { ASSERT_TRUE(db_.exec(sql)) << sql; }
  // Each call prepares a new statement, needed because a writer steps its cursor to the end. The
  // statement uses db_, so it must be gone before this object is; declaring it later in the test
  // ensures that.
  Statement audit() { return *db_.prepare("SELECT * FROM audit ORDER BY rowid"); }
  Statement alarms() { return *db_.prepare("SELECT * FROM alarms ORDER BY rowid"); }

 private:
  Database db_;
};

TEST_F(LogCsv, NativeAuditRowsInUtc) {
  // The computer's zone plays no part in native times.
  ::setenv("TZ", "EST5EDT", 1);
  ::tzset();
  // 1700000000000 is 22:13 in UTC but 17:13 in the zone just set, so a conversion to local time
  // would show. The largest int64 is no usable time and must give blank texts, not an error.
  NativeCursor native;
  native.exec(
      "INSERT INTO audit VALUES"
      " (0, 'alice', 'Admin', 'console', '10.0.0.5', 'Configuration Changed: Setpoint 72'),"
      " (1700000000000, 'bob', 'Viewer', 'web', '10.0.0.6', 'Sign In'),"
      " (1700000000000, 'eve', '', '', '', '{\"action\":\"Alarm Action\",\"change\":\"Ack, "
      "all\"}'),"
      " (9223372036854775807, 'x', 'y', 'z', 'w', 'something else');");
  for (bool use_24 : {true, false}) {
    auto cursor = native.audit();
    auto written = write_audit_csv(target(), cursor, use_24, 4, nullptr, cancel_);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, 4u);
    // The table lists the user before the client, the CSV the other way round: the last row's x,
    // y, z, w come out as z, w, x, y.
    const Rows expected = {
        k_audit_header,
        {"Configuration Changed", "Setpoint 72", "console", "10.0.0.5", "alice", "Admin",
         use_24 ? "00:00" : "12:00 AM", "01/01/1970"},
        {"Sign In", "", "web", "10.0.0.6", "bob", "Viewer", use_24 ? "22:13" : "10:13 PM",
         "11/14/2023"},
        {"Alarm Action", "Ack, all", "", "", "eve", "", use_24 ? "22:13" : "10:13 PM",
         "11/14/2023"},
        {"Unknown", "", "z", "w", "x", "y", "", ""},
    };
    EXPECT_EQ(python_rows(target()), expected);
  }
  ::unsetenv("TZ");
  ::tzset();
}

TEST_F(LogCsv, NativeNotificationsAndTheirProgress) {
  NativeCursor native;
  native.exec(
      "INSERT INTO alarms VALUES ('High temp', 'Zone 1', 'Critical', 1700000000000, NULL);");
  // Together with the first alarm this makes 2500 rows. Alarm i is set at i minutes and reset one
  // second later, so for i = 1 both times read 00:01 once the seconds are dropped.
  native.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2499)"
      " INSERT INTO alarms SELECT 'A' || i, '', 'Warning', i * 60000, i * 60000 + 1000 FROM n;");
  std::vector<records::TrendProgress> events;
  auto cursor = native.alarms();
  auto written = write_notification_csv(
      target(), cursor, true, 2500, [&](const records::TrendProgress& p) { events.push_back(p); },
      cancel_);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 2500u);
  // One event per 1000 rows and one at the end: 2500 rows give 1000, 2000 and 2500.
  ASSERT_EQ(events.size(), 3u);
  const std::uint64_t expected_counts[] = {1000, 2000, 2500};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].stage, "Writing log CSV");
    EXPECT_EQ(events[i].completed, expected_counts[i]);
    EXPECT_EQ(events[i].total, 2500u);
  }
  EXPECT_EQ(events[2].percent, 100);
  const auto rows = python_rows(target());
  ASSERT_EQ(rows.size(), 2501u);
  // The table has no status column, so the writer supplies "Historical". A NULL reset time leaves
  // both reset fields blank.
  EXPECT_EQ(rows[1], (Rows::value_type{"High temp", "Zone 1", "Critical", "Historical", "22:13",
                                       "11/14/2023", "", ""}));
  EXPECT_EQ(rows[2], (Rows::value_type{"A1", "", "Warning", "Historical", "00:01", "01/01/1970",
                                       "00:01", "01/01/1970"}));
}

TEST_F(LogCsv, UnreadableNativeRowEndsTheExport) {
  NativeCursor native;
  // The bad row stands between two good ones: by the time it is read, one row has already been
  // taken, and that partial result must not reach the target.
  native.exec(
      "INSERT INTO audit VALUES (1, 'a', 'b', 'c', 'd', 'Sign In'),"
      " ('yesterday', 'a', 'b', 'c', 'd', 'Sign In'), (3, 'a', 'b', 'c', 'd', 'Sign In');");
  std::ofstream(target()) << "old";
  auto cursor = native.audit();
  auto failed = write_audit_csv(target(), cursor, true, 3, nullptr, cancel_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("Failed to decode native audit CSV row: ", 0), 0u)
      << failed.error();
  EXPECT_EQ(read_bytes(target()), "old");
  EXPECT_TRUE(leftovers(dir().path()).empty());

  // A cancel that arrives with the bad row wins over its error; progress still counted it.
  std::vector<std::uint64_t> seen;
  // The first cursor has already been stepped. The total passed below is 2, not 3, so that the bad
  // second row is the one that reports progress and gives the callback its chance to cancel.
  auto again = native.audit();
  auto canceled = write_audit_csv(
      target(), again, true, 2,
      [&](const records::TrendProgress& p) {
        seen.push_back(p.completed);
        cancel_ = true;
      },
      cancel_);
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error(), "Export canceled");
  EXPECT_EQ(seen, std::vector<std::uint64_t>{2});
  EXPECT_EQ(read_bytes(target()), "old");

  NativeCursor bad_reset;
  // The set time 5 is valid, so only the text in the reset column can cause the failure.
  bad_reset.exec("INSERT INTO alarms VALUES ('n', 'd', 'l', 5, 'soon');");
  auto alarms = bad_reset.alarms();
  // The callback above left the flag up.
  cancel_ = false;
  auto notified = write_notification_csv(target(), alarms, true, 1, nullptr, cancel_);
  ASSERT_FALSE(notified);
  EXPECT_EQ(notified.error().rfind("Failed to decode notification CSV row: ", 0), 0u);
}

// The history workspace's data records, one JSON text per row.
class HistoryCursor {
 public:
  explicit HistoryCursor(const std::vector<std::string>& records)
      : db_(*Database::open(":memory:")) {
    // Checked with EXPECT because the fatal ASSERT forms cannot be used in a constructor.
    EXPECT_TRUE(db_.exec("CREATE TABLE logical_rows (data);"));
    auto insert = *db_.prepare("INSERT INTO logical_rows VALUES (?1)");
    for (const auto& record : records) {
      // Binding the record as a parameter lets any text through, quotes and broken JSON included.
      EXPECT_TRUE(insert.bind_text(1, record));
      EXPECT_TRUE(insert.run());
    }
  }
  Statement cursor() { return *db_.prepare("SELECT data FROM logical_rows ORDER BY rowid"); }

 private:
  Database db_;
};

TEST_F(LogCsv, HistoryAuditRecords) {
  ::setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  ::tzset();
  HistoryCursor history({
      R"({"time":"2025-03-07 13:05:09","changes":{"ptName":"Setpoint","payload":"72"},)"
      R"("source":{"client":"web","clientAddress":"10.0.0.9","user":"bob","userRank":"Admin"}})",
      R"({"time":"2025-03-07T13:05:09Z","changes":{"ptName":1}})",
      R"({"time":"logged at 2025-03-07T09:30 local"})",
      R"({"time":"yesterday"})",
      R"([1, 2])",
  });
  // The five records in turn: a time without a zone is taken as it stands; one ending in Z moves
  // two hours, from 13:05 to 15:05; one is found inside other words; one unreadable text is kept
  // as the time with no date; and an array still gives a row, with blank fields.
  records::HistoryExportRequest request;
  request.use_24_hour_time = false;
  std::vector<std::uint64_t> progress;
  auto cursor = history.cursor();
  auto written = write_history_audit_csv(
      target(), cursor, request, 5,
      [&](std::uint64_t done, std::uint64_t) { progress.push_back(done); }, cancel_);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 5u);
  // Unlike the native export, which reports by the thousand, this one reports after every row.
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(python_rows(target()),
            (Rows{k_audit_header,
                  {"Setpoint", "72", "web", "10.0.0.9", "bob", "Admin", "01:05 PM", "03/07/2025"},
                  {"", "", "", "", "", "", "03:05 PM", "03/07/2025"},
                  {"", "", "", "", "", "", "09:30 AM", "03/07/2025"},
                  {"", "", "", "", "", "", "yesterday", ""},
                  {"", "", "", "", "", "", "", ""}}));
  ::unsetenv("TZ");
  ::tzset();

  // Text that is not JSON ends the export, whereas valid JSON of the wrong shape, like the array
  // above, only gives blanks.
  HistoryCursor broken({R"({"time":"x"})", "{not json"});
  auto bad = broken.cursor();
  auto failed = write_history_audit_csv(target(), bad, request, 2, nullptr, cancel_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("History database: ", 0), 0u) << failed.error();
}

TEST_F(LogCsv, HistoryNotificationsPutTheSelectedLiveOnesFirst) {
  HistoryCursor history({
      R"({"restart":true,"timestamp":"2025-03-07 08:00:00","raisedAt":"2025-01-01 00:00:00",)"
      R"("name":"Restart","description":"Unit restarted","level":"Information"})",
      R"({"restart":"yes","timestamp":"2025-03-07 08:00:00","raisedAt":"2025-03-06 23:59:00",)"
      R"("clearedAt":"2025-03-07 00:10:00","name":"High temp","level":"Critical"})",
      R"({"name":"Bare"})",
  });
  records::HistoryExportRequest request;
  request.use_24_hour_time = true;
  // These dates filter the supplied notifications only. The "High temp" record was set on 03/06
  // and "Bare" has no date, yet both are written.
  request.selected_dates = {"2025-03-07", "2025-03-08"};
  // The set date decides, and the reset date is used only when the set date is blank. "soon" is
  // not blank, so that row is dropped although its reset date is a selected day.
  request.additional_notifications = {
      notification("Kept by set date", "03/07/2025"),
      notification("Other day", "03/09/2025"),
      notification("Kept by reset date", "", "3/8/2025"),
      notification("Not a date", "soon", "03/07/2025"),
      notification("No dates", "", ""),
  };
  auto cursor = history.cursor();
  auto written = write_history_notification_csv(target(), cursor, request, 5, nullptr, cancel_);
  ASSERT_TRUE(written) << written.error();
  // Two of the five supplied rows are kept, followed by the three records.
  EXPECT_EQ(*written, 5u);
  const auto rows = python_rows(target());
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[1].at(0), "Kept by set date");
  EXPECT_EQ(rows[2].at(0), "Kept by reset date");
  EXPECT_EQ(rows[2].at(7), "3/8/2025");  // supplied rows are written as received
  // Only a restart of boolean true takes its time from "timestamp". The next record has the text
  // "yes", so its "raisedAt" counts: 23:59 the day before.
  EXPECT_EQ(rows[3], (Rows::value_type{"Restart", "Unit restarted", "Information", "Historical",
                                       "08:00", "03/07/2025", "", ""}));
  EXPECT_EQ(rows[4], (Rows::value_type{"High temp", "", "Critical", "Historical", "23:59",
                                       "03/06/2025", "00:10", "03/07/2025"}));
  EXPECT_EQ(rows[5], (Rows::value_type{"Bare", "", "", "Historical", "", "", "", ""}));
}

TEST(LogCsvTexts, AuditActionLabels) {
  // Plain details need a known action, alone or followed by a colon and a blank; "Sign In:no
  // blank" has no blank and so is Unknown. JSON forms may name any action but must have exactly
  // the right shape: a missing change, a repeated member or trailing text all give Unknown.
  const struct {
    const char* detail;
    const char* action;
    const char* change;
  } cases[] = {
      {"Configuration Changed: Setpoint 72", "Configuration Changed", "Setpoint 72"},
      {"  Sign In \t", "Sign In", ""},
      {"Sign In:no blank", "Unknown", ""},
      {"Signing in", "Unknown", ""},
      {"Unknown: odd", "Unknown", "odd"},
      {R"({"action":"User Changed","change":"role"})", "User Changed", "role"},
      {R"({"action":"User Changed"})", "Unknown", ""},
      {"", "Unknown", ""},
      // The stored forms: an object in either member order, or an array of two texts, each
      // given back exactly as stored, whatever the texts are.
      {R"({"change":" 72 ","action":"Setpoint","extra":[1]})", "Setpoint", " 72 "},
      {R"(  ["Sign In", " by badge"]  )", "Sign In", " by badge"},
      {R"(["Custom action", ""])", "Custom action", ""},
      {R"(["Sign In"])", "Unknown", ""},
      {R"(["Sign In", "a", "b"])", "Unknown", ""},
      {R"(["Sign In", 5])", "Unknown", ""},
      {R"({"action":"a","action":"b","change":"c"})", "Unknown", ""},
      {R"(["Sign In", "x"] trailing)", "Unknown", ""},
  };
  for (const auto& c : cases) {
    const auto label = audit_action_label(c.detail);
    EXPECT_EQ(label.action, c.action) << c.detail;
    EXPECT_EQ(label.change, c.change) << c.detail;
  }
}

TEST(LogCsvTexts, LogDateTimes) {
  // On the 12-hour clock both midnight and noon read 12:00, told apart by AM and PM. -1 belongs to
  // the last minute of 1969, and a time out of range gives two blank texts.
  const struct {
    std::int64_t ms;
    bool use_24;
    const char* time;
    const char* date;
  } cases[] = {
      {0, true, "00:00", "01/01/1970"},
      {0, false, "12:00 AM", "01/01/1970"},
      {1'700'000'000'000, false, "10:13 PM", "11/14/2023"},
      {43'200'000, false, "12:00 PM", "01/01/1970"},
      {-1, true, "23:59", "12/31/1969"},
      {std::numeric_limits<std::int64_t>::min(), true, "", ""},
  };
  for (const auto& c : cases) {
    const auto texts = format_log_date_time(c.ms, c.use_24);
    EXPECT_EQ(texts.time, c.time) << c.ms;
    EXPECT_EQ(texts.date, c.date) << c.ms;
  }
  // A text that is no time comes back with its blanks intact, so the export loses nothing of it.
  const auto padded = format_history_csv_time("  nope  ", true);
  EXPECT_EQ(padded.time, "  nope  ");
  EXPECT_EQ(padded.date, "");
  // The shape is right but February has no 30th, so no date may be made from it.
  EXPECT_EQ(format_history_csv_time("2025-02-30 10:00:00", true).date, "");
}

}  // namespace
}  // namespace corvane::trend
