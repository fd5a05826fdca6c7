// The lifecycle of history loads: begin, supersede, record, complete, publish incomplete,
// fail and cancel, the status record and the read handle.

#include <gtest/gtest.h>

#include "core/manual_clock.hpp"
#include "history/import_lifecycle.hpp"
#include "history_test_support.hpp"

namespace corvane::history {
namespace {

// Drives one shared HistoryState through the life of its imports. A test begins an import, then
// records, completes or cancels it, and checks the outcome through the status list and the read
// handle. All imports are for the device "dev" and share one workspace folder, because the state
// refuses a second location. Time is manual, so the 300 second limit is tested without waiting.
class HistoryLifecycle : public ::testing::Test {
 protected:
  // A refusal is reported as a test failure and answered with null, so use this only where the
  // begin must succeed. Tests of refusals call begin_history_import directly.
  std::shared_ptr<ActiveImport> begin(const std::string& request, std::uint64_t days = 0,
                                      const std::string& kind = "alarm") {
    auto import = begin_history_import(*state, temp.path(), {"dev", kind, request, days, "mqtt"});
    EXPECT_TRUE(import) << import.error();
    return import ? *import : nullptr;
  }
  records::HistoryLoadState status() {
    auto all = collect_history_status(*state, "dev", "alarm");
    // However many alarm imports have begun, there is one record for the device and kind: a newer
    // import takes over the record and does not add another. The check is not fatal, hence the
    // guard against calling back() on an empty list.
    EXPECT_EQ(all->size(), 1u);
    return all->empty() ? records::HistoryLoadState{} : all->back();
  }

  testing::TempFolder temp;
  // Declared before the state, which is created from it: members are built in this order and
  // destroyed in reverse, so the clock outlives the state's own member.
  ManualClock clock;
  std::shared_ptr<HistoryState> state = HistoryState::create(clock);
};

TEST_F(HistoryLifecycle, BeginRefusesBadRequests) {
  // The kind is matched exactly, so Alarm is unknown. A device or request ID made only of blanks
  // counts as missing.
  const std::vector<std::pair<BeginImport, std::string>> cases = {
      {{"dev", "Alarm", "r", 0, "mqtt"}, "Unknown history kind"},
      {{"dev", "alarm", "   ", 0, "mqtt"}, "History device and request ID are required"},
      {{" ", "audit", "r", 0, "mqtt"}, "History device and request ID are required"},
  };
  for (const auto& [request, error] : cases) {
    auto import = begin_history_import(*state, temp.path(), request);
    ASSERT_FALSE(import);
    EXPECT_EQ(import.error(), error);
  }
  // The first import that begins fixes the workspace folder for the state; the next one, in
  // another folder, is refused for that reason alone.
  ASSERT_TRUE(begin("r1"));
  auto moved =
      begin_history_import(*state, temp.path() / "elsewhere", {"dev", "alarm", "r2", 0, "mqtt"});
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "History workspace location changed during this session");
}

TEST_F(HistoryLifecycle, ANewerImportSupersedesAndTheCompletedHistoryStaysReadable) {
  auto first = begin("r1", 3);
  ASSERT_TRUE(record_history_day(*state, *first, 1, 5));
  auto done = complete_history_import(*state, *first, 4);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->generation, first->database->generation());
  EXPECT_FALSE(done->loading || done->stale || done->incomplete);
  EXPECT_EQ(done->logical_rows, 4);
  // A completed import is no longer the active one, so completing it twice fails and the published
  // result stays as it is.
  EXPECT_EQ(complete_history_import(*state, *first, 4).error(), "History request superseded");
  EXPECT_EQ(*state->latest_device.value, "dev");

  // The second import is replaced before it finishes. Its cancel flag is the signal to its worker,
  // and recording a day for it is refused as well.
  auto second = begin("r2", 7);
  auto third = begin("r3", 7);
  EXPECT_TRUE(second->cancel->load());
  EXPECT_EQ(record_history_day(*state, *second, 1, 1).error(),
            "History import canceled or superseded");
  // The record now mixes two imports: the request and the day counts are those of r3, while the
  // generation and the 4 rows are still those of r1, the history that can be read. That is what
  // stale together with loading means here.
  const auto now = status();
  EXPECT_EQ(now.request_id, "r3");
  EXPECT_EQ(now.generation, first->database->generation());
  EXPECT_TRUE(now.loading && now.stale && now.incomplete);
  EXPECT_EQ(now.logical_rows, 4);
  EXPECT_EQ(now.total_days, 7u);
  EXPECT_EQ(now.completed_days, 0u);

  // Readers keep the completed generation and are refused an older one later.
  auto read = history_read_handle(*state, "dev", "alarm", std::nullopt);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, first->database);
  // Publishing r3 moves the generation on. A reader that names the old generation is told to
  // reload, while nullopt accepts whichever is current.
  ASSERT_TRUE(complete_history_import(*state, *third, 9));
  EXPECT_EQ(history_read_handle(*state, "dev", "alarm", first->database->generation()).error(),
            "History generation changed; reload the page");
  // Each kind has its own history, so a complete alarm history does not answer for audit.
  EXPECT_EQ(history_read_handle(*state, "dev", "audit", std::nullopt).error(),
            "No complete history is available for this device");
  // Completion also takes r3 out of the active imports, so it can no longer be found by its
  // request ID.
  EXPECT_EQ(find_active_import(*state, "dev", "alarm", "r3").error(),
            "History request was canceled or superseded");
}

TEST_F(HistoryLifecycle, PartialImportsPublishOnlyWhereNoHistoryExists) {
  auto first = begin("r1", 7);
  // With nothing published yet, some days are better than none: the import becomes readable,
  // marked incomplete and carrying the text as its error.
  auto partial = complete_partial_history_import(*state, *first, 2, "missing days");
  ASSERT_TRUE(partial);
  EXPECT_TRUE(partial->incomplete);
  EXPECT_EQ(partial->error, "missing days");
  EXPECT_EQ(partial->generation, first->database->generation());

  auto second = begin("r2", 7);
  // Now a history exists, so the text comes back as the error and the first generation stays
  // readable. That the first was itself only partial makes no difference.
  EXPECT_EQ(complete_partial_history_import(*state, *second, 1, "missing days").error(),
            "missing days");
  EXPECT_EQ(*history_read_handle(*state, "dev", "alarm", std::nullopt), first->database);
}

TEST_F(HistoryLifecycle, CancelFailsTheRunningImportAndBarsItsRequestFor300Seconds) {
  auto running = begin("r1", 2);
  auto canceled = cancel_history_import(*state, "dev", "alarm", "r1", "History import canceled");
  ASSERT_TRUE(canceled);
  EXPECT_EQ(*canceled, running);
  EXPECT_TRUE(running->cancel->load());
  const auto now = status();
  // The canceled import leaves a record that is no longer loading but keeps the reason. It is not
  // stale, because no earlier history is being shown in its place.
  EXPECT_FALSE(now.loading);
  EXPECT_TRUE(now.incomplete);
  EXPECT_FALSE(now.stale);
  EXPECT_EQ(now.error, "History import canceled");
  EXPECT_EQ(complete_history_import(*state, *running, 1).error(),
            "History import canceled or superseded");

  // A request canceled before it began cannot begin while the record lives.
  auto none = cancel_history_import(*state, "dev", "alarm", "early", "x");
  // Canceling an unknown request is a success with a null import. The request ID is remembered,
  // which is what bars it below.
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  // The bar holds at 299 seconds and is gone at exactly 300. The refused begin in between does not
  // renew it.
  clock.advance(std::chrono::seconds(299));
  EXPECT_EQ(begin_history_import(*state, temp.path(), {"dev", "alarm", "early", 0, "mqtt"}).error(),
            "History import canceled before it started");
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(begin_history_import(*state, temp.path(), {"dev", "alarm", "early", 0, "mqtt"}));
}

TEST_F(HistoryLifecycle, StatusListsFilterByDeviceAndKind) {
  // Imports of different kinds do not supersede each other, so both records stay.
  begin("a", 0, "alarm");
  begin("b", 0, "audit");
  EXPECT_EQ(collect_history_status(*state, std::nullopt, std::nullopt)->size(), 2u);
  EXPECT_EQ(collect_history_status(*state, "dev", "audit")->size(), 1u);
  // An unknown device gives an empty list, not an error.
  EXPECT_TRUE(collect_history_status(*state, "other", std::nullopt)->empty());
}

}  // namespace
}  // namespace corvane::history
