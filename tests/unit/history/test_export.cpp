// The history CSV export and the detail read: the selected days in the view's order read
// back with Python's csv module, secrets kept out, the added notifications, progress, and
// a cancel that leaves the old file as it was.

#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "history/history_csv_export.hpp"
#include "history/history_detail.hpp"
#include "query_fixture.hpp"

namespace corvane::history {
namespace {

using nlohmann::json;
using testing::HistoryQueryFixture;
using testing::raise;
using testing::read_csv_with_python;

// Records the events; runs `on_emit` for each.
class FakeEvents final : public host::Events {
 public:
  // Payloads are stored before the callback runs, so on_emit can count on its own event being in
  // the list. The callback runs with the mutex still held, so it must not call emit again: a
  // std::mutex cannot be locked twice by one thread.
  Status emit(std::string_view, host::Value payload) override {
    std::lock_guard lock(mutex);
    payloads.push_back(payload);
    if (on_emit) on_emit(payload);
    return {};
  }
  std::mutex mutex;
  std::vector<host::Value> payloads;
  // Empty unless a test sets it. It runs on the thread that emits, inside the export call, which
  // lets a test act at an exact point of the writing.
  std::function<void(const host::Value&)> on_emit;
};

// Every reading of the time moves it on by 60 ms: every second row is reported.
class TickingClock final : public Clock {
 public:
  // The first reading is 60 ms after the start, the second 120 ms, and so on. The counter is
  // mutable because now() is const in the interface.
  TimePoint now() const override { return start_ + (++ticks_) * std::chrono::milliseconds(60); }
  // This goes through now(), so it also costs a tick: code that reads both sees the time move
  // twice.
  Duration since_boot() const override { return now() - start_; }
  std::int64_t epoch_millis() const override { return 0; }
  // Returns at once and does not move the time; only readings do.
  boost::asio::awaitable<void> sleep_until(TimePoint) override { co_return; }

 private:
  TimePoint start_{};
  mutable int ticks_ = 0;
};

// Adds to the query fixture what an export needs besides the database: the clock, the event sink
// and the cancel flag that run() hands over on every call.
class Export : public HistoryQueryFixture {
 protected:
  // Kind and generation are taken from the database itself, so the request matches it. No day is
  // selected yet: a test that leaves selected_dates empty gets a file with the header alone.
  records::HistoryExportRequest export_request(const HistoryDatabase& database) {
    records::HistoryExportRequest request;
    request.device_id = "dev";
    request.kind = database.kind();
    request.generation = database.generation();
    request.output_path = (temp.path() / "out" / "history.csv").string();
    return request;
  }
  Result<std::uint64_t> run(const HistoryDatabase& database,
                            const records::HistoryExportRequest& request) {
    return export_history_csv(database, request, export_cancel, clock, events);
  }

  TickingClock clock;
  FakeEvents events;
  // Nothing resets the flag within a test, so once it is set every later run() in that test starts
  // out canceled.
  std::atomic<bool> export_cancel{false};
};

TEST_F(Export, AuditRowsOfTheSelectedDaysWithoutSecrets) {
  // The later record stands first, so the ascending sort has to swap the two. The client holds a
  // comma and quotes to exercise the CSV quoting, and the password sits beside a harmless member
  // that must still appear.
  const json change_day = json::array(
      {{{"time", "2024-05-01 14:05:00"},
        {"date", "2024-05-01"},
        {"source", {{"user", "ann"}, {"userRank", "Admin"}, {"client", "web, \"lab\""}}},
        {"changes",
         {{{"topic", "cfg/fan"}, {"payload", {{"password", "hunter2"}, {"mode", "auto"}}}}}}},
       {{"time", "2024-05-01 09:00:00"},
        {"source", {{"user", "bob"}}},
        {"changes", {{{"ptName", "Setpoint"}, {"payload", 72}}}}}});
  // A second day that is stored but not selected; its row must not reach the file.
  const json other_day = json::array({{{"time", "2024-05-02 10:00:00"},
                                       {"source", {{"user", "cy"}}},
                                       {"changes", {{{"ptName", "Mode"}, {"payload", "heat"}}}}}});
  auto database = filled("audit", {change_day, other_day});
  auto request = export_request(*database);
  request.selected_dates = {"2024-05-01"};
  request.sort = "time";
  request.direction = "asc";
  auto written = run(*database, request);
  ASSERT_TRUE(written) << written.error();
  // One row for each change: both records of the selected day hold one change, and the row of 2
  // May stays out.
  EXPECT_EQ(*written, 2u);
  // The topic cfg/fan becomes the label Fan, and of its payload only the mode is left. Bob's
  // record has no date, rank or client: the date comes out all the same and the others are empty
  // cells. Without the 24-hour option 14:05 is written as 02:05 PM.
  const json expected = json::parse(R"([
    ["Action","Change","Client","Client Address","User","Role","Time","Date"],
    ["Setpoint","72","","","bob","","09:00 AM","05/01/2024"],
    ["Fan","Mode: auto","web, \"lab\"","","ann","Admin","02:05 PM","05/01/2024"]])");
  EXPECT_EQ(read_csv_with_python(request.output_path), expected);
  std::ifstream in(request.output_path);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // The raw text is searched as well, so the password would be found in whatever cell it landed.
  EXPECT_EQ(text.find("hunter2"), std::string::npos);

  // Progress: the start with its total, then (100 ms later) a row with a fractional percent.
  ASSERT_EQ(events.payloads.size(), 2u);
  // The dumped text is compared, so the order of the members counts, and so does the percent being
  // 0.0 rather than 0.
  EXPECT_EQ(events.payloads[0].dump(),
            R"({"stage":"Writing history CSV","completed":0,"total":2,"percent":0.0})");
  EXPECT_EQ(events.payloads[1].dump(),
            R"({"stage":"Writing history CSV","completed":2,"total":2,"percent":100.0})");

  // The detail of the same row, with the same object a page shows, and no secret.
  auto page = this->page(*database, query("audit"));
  // The query names no days, so unlike the export this walks the rows of both days.
  for (const auto& row : page.rows) {
    auto detail = read_history_detail(*database, row["rowId"]);
    ASSERT_TRUE(detail);
    EXPECT_EQ(*detail, row);
    EXPECT_EQ(detail->dump().find("hunter2"), std::string::npos);
  }
  // Ids with the prefix moved: belong to alarms added by a request. They are not stored, so the
  // detail read cannot find them.
  EXPECT_EQ(read_history_detail(*database, "moved:abc").error(),
            "Historical detail is not present in this generation");

  // No day selected: the header alone.
  request.selected_dates.clear();
  // The fake keeps events across runs; without this, payloads[0] would still be the start of the
  // first export, with a total of 2.
  events.payloads.clear();
  EXPECT_EQ(*run(*database, request), 0u);
  // The path is the same as before, so this also shows that the two earlier rows were replaced and
  // not appended to.
  EXPECT_EQ(read_csv_with_python(request.output_path).size(), 1u);
  EXPECT_EQ(events.payloads[0]["total"], 0);
}

TEST_F(Export, AlarmsInNameOrderAfterTheAddedNotificationsOfSelectedDays) {
  auto database =
      filled("alarm", {json::array({raise(1, "Pump", "Critical", "2024-05-01 08:00:00"),
                                    raise(2, "Pump", "Warning", "2024-05-01 09:30:00"),
                                    raise(3, "Fan", "Critical", "2024-05-01 10:00:00")})});
  auto request = export_request(*database);
  request.selected_dates = {"2024-05-01"};
  request.sort = "name";
  request.direction = "asc";
  request.use_24_hour_time = true;
  records::NotificationCsvRow shown{"Live",  "now",        "Alarm", "Active",
                                    "10:00", "05/01/2024", "",      ""};
  records::NotificationCsvRow other_day{"Old", "", "Alarm", "", "", "04/30/2024", "", ""};
  // The notification of 30 April comes first in the list and is dropped, as only 1 May is
  // selected. That leaves one notification and three alarms, the 4 expected below; the header
  // makes 5 lines.
  request.additional_notifications = {other_day, shown};
  ASSERT_EQ(*run(*database, request), 4u);
  const json rows = read_csv_with_python(request.output_path);
  ASSERT_EQ(rows.size(), 5u);
  // Live stands before Fan although the names are sorted ascending: the notifications are put in
  // front and not merged into the order.
  EXPECT_EQ(rows[1][0], "Live");
  // Equal names newest first.
  EXPECT_EQ(rows[2],
            json::parse(R"(["Fan","","Critical","Historical","10:00","05/01/2024","",""])"));
  EXPECT_EQ(rows[3][4], "09:30");
  EXPECT_EQ(rows[4][4], "08:00");

  // A path of blanks counts as no path.
  request.output_path = "   ";
  EXPECT_EQ(run(*database, request).error(), "Choose a CSV output path");
  request.output_path = (temp.path() / "x.csv").string();
  // Directions are matched exactly, capitals included. The refusal comes before anything is
  // written, so x.csv must not exist afterwards.
  request.direction = "Desc";
  EXPECT_EQ(run(*database, request).error(), "Invalid history direction");
  EXPECT_FALSE(std::filesystem::exists(request.output_path));
}

TEST_F(Export, ACancelWhileWritingLeavesTheOldFile) {
  std::vector<json> records;
  // The minutes run from 01 to 50, so each raise has a valid time of its own.
  for (int i = 1; i <= 50; ++i)
    records.push_back(raise(i, "A", "Critical", fmt::format("2024-05-01 08:{:02}:00", i)));
  auto database = filled("alarm", {json(records)});
  auto request = export_request(*database);
  request.selected_dates = {"2024-05-01"};
  // The old file needs its folder before the export has run.
  std::filesystem::create_directories(std::filesystem::path(request.output_path).parent_path());
  { std::ofstream(request.output_path) << "old"; }
  // The cancel lands in the middle of the file.
  events.on_emit = [&](const host::Value& payload) {
    // With 60 ms a reading the even counts are reported, so 10 does come up. An odd number would
    // not be matched and the export would run to its end.
    if (payload["completed"] == 10) export_cancel = true;
  };
  EXPECT_EQ(run(*database, request).error(), "Export canceled");
  std::ifstream in(request.output_path);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "old");
  // The folder must hold the old file and nothing else, so a canceled export may not leave a
  // partial file beside it.
  EXPECT_EQ(testing::names_in(std::filesystem::path(request.output_path).parent_path()),
            std::vector<std::string>{"history.csv"});
  // Canceled before it began: the shared cancel text, nothing written.
  EXPECT_EQ(run(*database, request).error(), "History import canceled or superseded");
}

}  // namespace
}  // namespace corvane::history
