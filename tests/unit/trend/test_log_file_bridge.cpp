// The log file commands through the loopback bridge: log CSV exports of prepared audit and
// notification rows read back with Python's csv module, the file-mode alarm log, and the
// file reveal, recorded instead of started in test runs.

#include <fmt/format.h>
#include <sys/stat.h>

#include <fstream>

#include "unit/trend/python_csv.hpp"
#include "unit/trend/trend_bridge_fixture.hpp"

namespace corvane::trend {
namespace {

using nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;

// Carries all eight members of an audit row; the refusal test below removes one to show that each
// row is checked.
json audit_row(const std::string& action, const std::string& change) {
  return {
      {"action", action}, {"change", change}, {"client", "Console"}, {"clientAddress", "10.0.0.5"},
      {"user", "ana"},    {"role", "Admin"},  {"time", "10:15"},     {"date", "05/03/2024"}};
}

class LogFilesThroughBridge : public testing::TrendBridgeTest {
 protected:
  // Flattens each progress event to one line, such as "Complete 1/1 100%", for a single
  // comparison. Reading takes the events away, so a second call returns only what has arrived
  // since.
  std::vector<std::string> stages() {
    std::vector<std::string> out;
    for (const auto& event : events("trend-server-export-progress"))
      out.push_back(fmt::format("{} {}/{} {}%", event["stage"].get<std::string>(),
                                event["completed"].get<int>(), event["total"].get<int>(),
                                event["percent"].get<int>()));
    return out;
  }
};

TEST_F(LogFilesThroughBridge, ExportsPreparedRowsAndReplacesTheTargetWhole) {
  // Neither folder exists yet; the export has to create both.
  const auto folder = temp.path() / "exports" / "new";
  const std::string audit_path = (folder / "audit.csv").string();
  const json audit = {
      {"request",
       {{"kind", "audit"},
        {"outputPath", audit_path},
        {"rows", {audit_row("Write", "Setpoint, \"Zone 1\""), audit_row("Login", "")}}}}};
  EXPECT_EQ(ok("export_log_csv", audit), (json{{"success", true},
                                               {"rows_exported", 2},
                                               {"columns_exported", 8},
                                               {"output_path", audit_path},
                                               {"error", nullptr}}));
  // Comparing JSON objects ignores the order of their members, so the order in the reply is
  // checked separately.
  EXPECT_EQ(last_keys(), (std::vector<std::string>{"success", "rows_exported", "columns_exported",
                                                   "output_path", "error"}));
  // Progress counts the export as one unit: two rows were written, yet the total is 1.
  EXPECT_EQ(stages(), (std::vector<std::string>{"Writing log CSV 0/1 0%", "Complete 1/1 100%"}));
  auto read = corvane::testing::read_csv_with_python(audit_path);
  EXPECT_TRUE(read.bom);
  EXPECT_EQ(read.rows,
            (Rows{{"Action", "Change", "Client", "Client Address", "User", "Role", "Time", "Date"},
                  {"Write", "Setpoint, \"Zone 1\"", "Console", "10.0.0.5", "ana", "Admin", "10:15",
                   "05/03/2024"},
                  {"Login", "", "Console", "10.0.0.5", "ana", "Admin", "10:15", "05/03/2024"}}));

  // Notifications over the same file: replaced whole; the path comes back as sent, with
  // its trailing space; no temporary file stays.
  const std::string spaced = audit_path + " ";
  // The name with the trailing blank is a second file beside audit.csv. Trimming the path would
  // overwrite the audit export and leave "old" here.
  std::ofstream(spaced) << "old";
  // The extra pair of braces around the row makes "rows" an array with one object in it.
  const json notifications = {{"request",
                               {{"kind", "notifications"},
                                {"outputPath", spaced},
                                {"rows",
                                 {{{"name", "High supply"},
                                   {"description", "Supply above 30"},
                                   {"notificationType", "Critical"},
                                   {"status", "Cleared"},
                                   {"setTime", "10:00"},
                                   {"setDate", "05/03/2024"},
                                   {"resetTime", "11:00"},
                                   {"resetDate", "05/03/2024"}}}}}}};
  EXPECT_EQ(ok("export_log_csv", notifications)["output_path"], spaced);
  EXPECT_EQ(corvane::testing::read_csv_with_python(spaced).rows,
            (Rows{{"Name", "Description", "Type", "Status", "Set Time", "Set Date", "Reset Time",
                   "Reset Date"},
                  {"High supply", "Supply above 30", "Critical", "Cleared", "10:00", "05/03/2024",
                   "11:00", "05/03/2024"}}));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"audit.csv", "audit.csv "}));

  // No rows: the byte-order mark and the header alone.
  const json empty = {
      {"request", {{"kind", "audit"}, {"outputPath", audit_path}, {"rows", json::array()}}}};
  EXPECT_EQ(ok("export_log_csv", empty)["rows_exported"], 0);
  EXPECT_EQ(corvane::testing::read_csv_with_python(audit_path).rows.size(), 1u);
  // Discards the events of the exports so far; otherwise the check that refusals send no progress
  // would see them.
  stages();

  // Refusals: a blank path before any progress, an unknown kind and a row missing a member
  // by the argument reader.
  EXPECT_EQ(
      error("export_log_csv",
            {{"request", {{"kind", "audit"}, {"outputPath", "   "}, {"rows", json::array()}}}}),
      "Choose a CSV output path");
  // The bridge refuses a bare file name, although write_audit_csv_rows itself accepts one and
  // would write to the working folder.
  EXPECT_EQ(error("export_log_csv",
                  {{"request",
                    {{"kind", "audit"}, {"outputPath", "audit.csv"}, {"rows", json::array()}}}}),
            "Choose a valid CSV output path");
  EXPECT_TRUE(stages().empty());
  // An output that is not a regular file is neither opened nor replaced.
  const auto fifo = temp.path() / "pipe";
  // Opening a pipe for writing blocks until a reader comes, so an export that opened it would hang
  // here instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& [path, text] : std::vector<std::pair<std::string, std::string>>{
           {fifo.string(), "Choose a valid CSV output path"},
           {temp.path().string(), "Choose a valid CSV output path"}}) {
    EXPECT_EQ(
        error("export_log_csv",
              {{"request", {{"kind", "audit"}, {"outputPath", path}, {"rows", json::array()}}}}),
        text)
        << path;
  }
  // Still a pipe, so no finished file was renamed over it either.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_FALSE(std::filesystem::exists("audit.csv"));
  // Aimed at a path that would be accepted, so the kind alone causes the refusal. The text is left
  // open; only the presence of an error is checked.
  EXPECT_FALSE(error("export_log_csv",
                     {{"request",
                       {{"kind", "alarms"}, {"outputPath", audit_path}, {"rows", json::array()}}}})
                   .empty());
  // Copied from the request that succeeded at the start, so the erased date is the only
  // difference.
  json missing = audit;
  missing["request"]["rows"][0].erase("date");
  EXPECT_FALSE(error("export_log_csv", missing).empty());
  // Both refused requests named audit_path. It still holds just the header from the empty export,
  // so neither wrote to it.
  EXPECT_EQ(corvane::testing::read_csv_with_python(audit_path).rows.size(), 1u);
}

TEST_F(LogFilesThroughBridge, FileAlarmLogFollowsTheFileModeSource) {
  // Asked before the database is set up, the log is an empty list, not an error.
  EXPECT_EQ(ok("query_file_alarm_logs"), json::array());
  ASSERT_EQ(ok("init_trend_log_db"), true);
  const auto csv = write_file("a.csv", "timestamp,Supply\n2024-01-01 00:00:00,1\n");
  ok("import_csv_file", {{"filePath", csv}});
  // A negative limit and a level are accepted, and importing trend values adds no alarms. A limit
  // of the wrong type is refused next.
  EXPECT_EQ(ok("query_file_alarm_logs", {{"limit", -1}, {"level", "Critical"}}), json::array());
  EXPECT_FALSE(error("query_file_alarm_logs", {{"limit", "ten"}}).empty());
  // A native dataset beside the CSV files is refused as file mode refuses it everywhere.
  state->set_native_datasets([] {
    return Result<std::vector<NativeDatasetSummary>>(
        std::vector<NativeDatasetSummary>{{"bundle-1", "unit", 3, 0}});
  });
  // The imported a.csv is still there, so the one native dataset reported above is enough to make
  // the sources mixed.
  EXPECT_EQ(error("query_file_alarm_logs"),
            "File mode contains both CSV and native data; delete one source before continuing");
}

TEST_F(LogFilesThroughBridge, RevealIsRecordedNotStarted) {
  // While this variable is set, a reveal adds its command to the log as a line of JSON, and no
  // file manager opens during the test.
  const auto log = temp.path() / "reveal.log";
  ::setenv("CORVANE_TEST_REVEAL_LOG", log.c_str(), 1);
  // The blank and the apostrophe both need escaping: the address goes inside single quotes, where
  // a bare apostrophe would end the text early.
  const auto file = write_file("it's here.csv", "x");
  EXPECT_EQ(ok("reveal_in_file_explorer", {{"path", file}}), true);
  EXPECT_EQ(ok("reveal_in_file_explorer", {{"path", temp.path().string()}}), true);
  // A path of blanks alone counts as no path and gets its own message, distinct from that of a
  // file that is gone.
  EXPECT_EQ(error("reveal_in_file_explorer", {{"path", "  "}}), "Choose a file path to reveal");
  EXPECT_EQ(error("reveal_in_file_explorer", {{"path", (temp.path() / "gone.csv").string()}}),
            "Exported file no longer exists on disk");
  ::unsetenv("CORVANE_TEST_REVEAL_LOG");

  std::ifstream in(log);
  std::vector<json> calls;
  for (std::string line; std::getline(in, line);) calls.push_back(json::parse(line));
  // Four reveals were asked for and two recorded: the refused ones never reach the point of
  // building a command.
  ASSERT_EQ(calls.size(), 2u);
  // Escapes just the two characters that occur in these paths, turning "it's here.csv" into
  // "it%27s%20here.csv". A test file with other reserved characters would need more cases here.
  const auto uri = [](const std::filesystem::path& path) {
    std::string text = "file://";
    for (char c : path.string())
      text += c == ' ' ? std::string("%20") : c == '\'' ? "%27" : std::string(1, c);
    return text;
  };
  // Each record is the argument list of one command: the program at 0, the method at 10 and the
  // list of addresses at 11. Adding or moving an argument shifts these positions.
  EXPECT_EQ(calls[0][0], "gdbus");
  EXPECT_EQ(calls[0][10], "org.freedesktop.FileManager1.ShowItems");
  EXPECT_EQ(calls[0][11], "['" + uri(file) + "']");
  // A folder is opened itself through ShowFolders, while a file is shown within its folder through
  // ShowItems.
  EXPECT_EQ(calls[1][10], "org.freedesktop.FileManager1.ShowFolders");
  EXPECT_EQ(calls[1][11], "['" + uri(temp.path()) + "']");
}

}  // namespace
}  // namespace corvane::trend
