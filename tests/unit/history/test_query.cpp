// History pages: offset and cursor paging in every order, the cursor's checks, the
// request's refusals, the filter kept out of the SQL text, the alarms the front end adds,
// and the page's analytics against a hand count.

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/manual_clock.hpp"
#include "history/history_query.hpp"
#include "history/open_queries.hpp"
#include "query_fixture.hpp"

namespace corvane::history {
namespace {

using nlohmann::json;
using testing::HistoryQueryFixture;
using testing::raise;

// Chosen so that byte order and collation disagree: by bytes the order would be Alpha, Zeta,
// alpha, beta, Émile. The escape holds the two UTF-8 bytes of É, and the two spellings of alpha
// differ only in case.
const std::vector<std::string> k_names = {"Zeta", "alpha", "\xC3\x89mile", "beta", "Alpha"};

class Paging : public HistoryQueryFixture {
 protected:
  // 250 raises over two days: three share each minute and the names repeat, so every
  // order needs its tie-breaks. 100 are Critical.
  void SetUp() override {
    std::vector<json> days(2, json::array());
    for (int i = 0; i < 250; ++i) {
      // The last index, 249, gives minute 83, written 01:23. The day alternates with i, so of the
      // rows 0, 1 and 2, all at 00:00, rows 0 and 2 fall on 1 January with exactly equal times and
      // row 1 on the 2nd.
      const int minute = i / 3;
      const std::string at =
          fmt::format("2024-01-{:02} {:02}:{:02}:00", 1 + i % 2, minute / 60, minute % 60);
      // The alarm ID is i + 1, because a raise with ID 0 gets no row. The index modulo 5 gives
      // each name 50 raises.
      days[static_cast<std::size_t>(i % 2)].push_back(raise(
          i + 1, k_names[static_cast<std::size_t>(i % 5)], i < 100 ? "Critical" : "Warning", at));
    }
    database = filled("alarm", days);
  }

  static std::vector<std::string> ids(const records::HistoryPage& page) {
    std::vector<std::string> out;
    for (const auto& row : page.rows) out.push_back(row["rowId"]);
    return out;
  }

  std::shared_ptr<HistoryDatabase> database;
};

TEST_F(Paging, CursorWalksMatchOffsetPagesInEveryOrder) {
  for (const std::string sort : {"time", "name"}) {
    for (const std::string direction : {"desc", "asc"}) {
      SCOPED_TRACE(sort + " " + direction);
      auto request = query("alarm");
      request.sort = sort;
      request.direction = direction;
      std::vector<std::string> by_offset;
      // 250 rows at 100 a page make pages of 100, 100 and 50, so only pages 0 and 1 have a
      // successor and a cursor.
      for (std::uint64_t n = 0; n < 3; ++n) {
        request.page = n;
        const auto served = page(*database, request);
        EXPECT_EQ(served.total_count, 250);
        EXPECT_EQ(served.page, n);
        EXPECT_EQ(served.next_cursor.has_value(), n < 2);
        for (auto& id : ids(served)) by_offset.push_back(id);
      }
      std::vector<std::string> by_cursor;
      // The offset walk left the page at 2. The cursor walk starts again at page 0 with no cursor
      // set.
      request.page = 0;
      for (;;) {
        const auto served = page(*database, request);
        for (auto& id : ids(served)) by_cursor.push_back(id);
        // The walk ends where the server gives no further cursor, not at a known page number. The
        // page number is still raised along with the cursor, as a client would do.
        if (!served.next_cursor) break;
        request.cursor = served.next_cursor;
        ++request.page;
      }
      // Compares the sequence and not just the set, so a tie broken differently by the two ways of
      // paging shows up.
      EXPECT_EQ(by_cursor, by_offset);
      // Both walks could lose the same rows and still agree; 250 distinct IDs rule that out.
      EXPECT_EQ(std::set<std::string>(by_offset.begin(), by_offset.end()).size(), 250u);
    }
  }
}

TEST_F(Paging, OrdersClampingAndPageBoundaries) {
  auto request = query("alarm");
  request.page = 7;  // beyond the last: served as the last
  auto served = page(*database, request);
  // The answer carries the page that was served, 2, and not the 7 that was asked for.
  EXPECT_EQ(served.page, 2u);
  EXPECT_EQ(served.rows.size(), 50u);
  EXPECT_FALSE(served.next_cursor);

  // Exactly 100 matching rows: one full page and no next cursor.
  request.page = 0;
  request.filter.level = "Critical";
  served = page(*database, request);
  EXPECT_EQ(served.total_count, 100);
  EXPECT_EQ(served.rows.size(), 100u);
  // A full page alone does not mean that more follows: the cursor must depend on a further row
  // being there.
  EXPECT_FALSE(served.next_cursor);

  // Newest first by time; alarm names in the locale's collation, not byte order, equal
  // names newest first.
  request.filter = {};
  served = page(*database, request);
  // The times have a fixed width from year to second, so comparing them as text compares them as
  // times.
  for (std::size_t i = 1; i < served.rows.size(); ++i)
    EXPECT_GE(served.rows[i - 1]["raisedAt"], served.rows[i]["raisedAt"]);
  request.sort = "changes";  // sorts like "name"
  request.direction = "asc";
  std::vector<std::string> names;
  std::vector<std::string> first_times;
  // The request's own page field is the loop counter, so names and first_times run on across the
  // page boundaries.
  for (request.page = 0; request.page < 3; ++request.page) {
    for (const auto& row : page(*database, request).rows) {
      // A name is noted only where it changes. If the order split a group, its name would appear
      // twice and the comparison with the five names would fail.
      if (names.empty() || names.back() != row["name"]) {
        names.push_back(row["name"]);
        first_times.push_back(row["raisedAt"]);
      } else {
        // The first row of a name must be its newest even though the direction is ascending: the
        // direction turns the names, not the times within a name.
        EXPECT_LE(row["raisedAt"].get<std::string>(), first_times.back());
      }
    }
  }
  // Lower case comes before upper case for the same letters, and É sorts with e, between beta and
  // Zeta.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Alpha", "beta", "\xC3\x89mile", "Zeta"}));
}

TEST_F(Paging, ForgedAndStaleCursorsAndBadRequestsAreRefused) {
  auto request = query("alarm");
  const auto first = page(*database, request);
  ASSERT_TRUE(first.next_cursor);
  // The tampered cursors start from a real one and differ from it in one member, so each refusal
  // is due to that member.
  const json cursor = json::parse(*first.next_cursor);
  struct Case {
    std::string label;
    std::function<void(records::HistoryQuery&)> change;
    std::string error;
  };
  const auto with_cursor = [](json text) {
    // The text is captured by value, since the inner function runs long after the parameter of the
    // outer one is gone.
    return [text](records::HistoryQuery& r) { r.cursor = text.dump(); };
  };
  json other_generation = cursor;
  other_generation["generation"] = new_uuid_v4();
  json wrong_key = cursor;
  // A string is a well-formed key, but the query sorts by time. It therefore passes the form check
  // and fails only on the sort, with a message of its own.
  wrong_key["key"] = "zeta";
  json no_form = cursor;
  // An empty array is no key for any order, so this one already fails as an invalid cursor.
  no_form["key"] = json::array();
  json extra_member = cursor;
  extra_member["sql"] = "1) OR (1";
  // Three refusals are told apart: text that is not a proper cursor, a cursor bound to another
  // generation, filter, sort or set of added alarms, and a key that does not fit the sort. The
  // last two cases have no cursor and concern the request's own fields, which are matched case by
  // case.
  const std::vector<Case> cases = {
      {"not json", [](auto& r) { r.cursor = "{"; }, "Invalid history cursor"},
      {"not a cursor", [](auto& r) { r.cursor = "[1,2]"; }, "Invalid history cursor"},
      {"oversized", [](auto& r) { r.cursor = std::string(k_max_cursor_text + 1, ' '); },
       "Invalid history cursor"},
      {"key of no form", with_cursor(no_form), "Invalid history cursor"},
      {"unknown member", with_cursor(extra_member), "Invalid history cursor"},
      {"other generation", with_cursor(other_generation),
       "History cursor belongs to another generation or filter"},
      {"filter changed",
       [&](auto& r) {
         // The cursor itself is untouched here; what changes is the search it was issued for.
         r.cursor = *first.next_cursor;
         r.filter.search = "a";
       },
       "History cursor belongs to another generation or filter"},
      {"sort changed",
       [&](auto& r) {
         r.cursor = *first.next_cursor;
         r.sort = "name";
       },
       "History cursor belongs to another generation or filter"},
      {"additional alarms changed",
       [&](auto& r) {
         r.cursor = *first.next_cursor;
         r.additional_alarms = {json::object()};
       },
       "History cursor belongs to another generation or filter"},
      {"key form of another sort", with_cursor(wrong_key),
       "History cursor sort does not match query"},
      {"sort", [](auto& r) { r.sort = "Time"; }, "Invalid history sort"},
      {"direction", [](auto& r) { r.direction = "DESC"; }, "Invalid history direction"},
  };
  for (const auto& c : cases) {
    // Each case alters a copy, so no change carries over into the next.
    auto changed = request;
    c.change(changed);
    EXPECT_EQ(refusal(*database, changed), c.error) << c.label;
  }
  // The size limit alone: the same good cursor, padded to the limit and one byte past it.
  auto padded = request;
  // JSON allows blanks before the value, so the padding changes the size and nothing else. A text
  // of exactly k_max_cursor_text bytes is still accepted.
  padded.cursor =
      std::string(k_max_cursor_text - first.next_cursor->size(), ' ') + *first.next_cursor;
  EXPECT_TRUE(query_history(*database, padded, nullptr));
  padded.cursor->insert(0, " ");
  EXPECT_EQ(refusal(*database, padded), "Invalid history cursor");
  auto bad_locale = request;
  // Sorting by name is what brings in the locale's collation.
  bad_locale.sort = "name";
  bad_locale.locale = "en US!";
  EXPECT_TRUE(refusal(*database, bad_locale).starts_with("Invalid history collation locale: "));

  // A changed page number or analytics list keeps the cursor valid.
  auto next = request;
  next.cursor = first.next_cursor;
  // Page 1 is the second page, rows 101 to 200 of 250, hence a full 100 rows.
  next.page = 1;
  next.analytics_alarms = {json::object()};
  EXPECT_EQ(page(*database, next).rows.size(), 100u);
}

TEST_F(Paging, FilterTextsAreValuesNeverSql) {
  auto request = query("alarm");
  // The percent sign and the underscore are wildcards in an SQL LIKE pattern and the others try to
  // close a quoted string. As plain values none of them occurs in a stored row.
  for (const std::string text : {"') OR 1=1 --", "%", "_", "a' UNION SELECT data FROM raw"}) {
    request.filter.search = text;
    request.filter.level = text;
    EXPECT_EQ(page(*database, request).total_count, 0) << text;
  }
  request.filter = {};
  request.filter.search = "ALPHA";  // folded like the stored names
  // Both spellings, alpha and Alpha, match the folded text, with 50 raises each.
  EXPECT_EQ(page(*database, request).total_count, 100);
  // The table still has its 250 rows after the odd texts went through.
  EXPECT_EQ(count(*database, "logical_rows"), 250);
}

class Counts : public HistoryQueryFixture {};

TEST_F(Counts, AnalyticsDaysAndAddedAlarmsMatchAHandCount) {
  // The clear names the same alarm ID, topic and raise time as the first raise, so the two become
  // one incident that starts on 1 May and ends on 2 May.
  const json day1 = json::array({raise(1, "Pump", "Critical", "2024-05-01 08:10:00"),
                                 raise(2, "Pump", "Warning", "2024-05-01 08:30:00"),
                                 {{"alarmEvent", "Cleared"},
                                  {"alarmID", 1},
                                  {"topic", "t"},
                                  {"raisedAt", "2024-05-01 08:10:00"},
                                  {"clearedAt", "2024-05-02 09:00:00"}}});
  const json day2 = json::array({raise(3, "Fan", "Critical", "2024-05-02 14:00:00"),
                                 {{"alarmEvent", "SystemRestart"},
                                  {"timestamp", "2024-05-02 15:00:00"},
                                  {"dispString", "x"}}});
  auto database = filled("alarm", {day1, day2});
  auto request = query("alarm");
  // Turns a list of counts into pairs of label and value in their given order, so the comparisons
  // below check the order too.
  const auto counted = [](const std::vector<records::HistoryCount>& list) {
    json out = json::array();
    for (const auto& c : list) out.push_back({c.label, c.value});
    return out;
  };
  auto served = page(*database, request);
  // Five records make four rows: three raises, one of them joined with its clear, and the restart.
  EXPECT_EQ(served.total_count, 4);
  EXPECT_EQ(served.dates, (std::vector<std::string>{"2024-05-01", "2024-05-02"}));
  // The export days go by the raise: the incident that cleared on 2 May counts under 1 May. The
  // two rows of 2 May are Fan and the restart.
  EXPECT_EQ(counted(served.export_days), json::parse(R"([["2024-05-01",2],["2024-05-02",2]])"));
  const auto& a = served.aggregates;
  EXPECT_EQ(a.total, 3);  // the restart is not counted
  EXPECT_EQ(counted(a.levels), json::parse(R"([["Critical",2],["Warning",1]])"));
  EXPECT_EQ(counted(a.names), json::parse(R"([["Pump",2],["Fan",1]])"));
  EXPECT_EQ(counted(a.points), counted(a.names));
  EXPECT_EQ(counted(a.days), json::parse(R"([["05/01/2024",2],["05/02/2024",1]])"));
  EXPECT_TRUE(a.users.empty());
  std::vector<std::int64_t> hours(24, 0);
  // One slot for each hour of the day, by the raise: 08:10 and 08:30 fall into slot 8 and 14:00
  // into slot 14. The restart at 15:00 leaves slot 15 at zero.
  hours[8] = 2;
  hours[14] = 1;
  EXPECT_EQ(a.hours, hours);

  // The search narrows the rows but not the alarm analytics; the level narrows both. A day
  // range matches an incident on the day it ended.
  request.filter.search = "fan";
  served = page(*database, request);
  EXPECT_EQ(served.total_count, 1);
  EXPECT_EQ(served.aggregates.total, 3);
  request.filter = {};
  request.filter.start_day = "2024-05-02";
  // Three rows reach 2 May: Fan, the restart, and the first Pump incident, which was raised the
  // day before but cleared on this one. The Pump warning is left out.
  EXPECT_EQ(page(*database, request).total_count, 3);
  request.filter = {};
  request.filter.level = "Warning";
  EXPECT_EQ(page(*database, request).aggregates.total, 1);

  // An analytics alarm is only counted; on a tie the label seen most recently comes first.
  // An added alarm is a row of its own (listed under the day it cleared), never counted
  // in the export days.
  request.filter = {};
  request.analytics_alarms = {
      {{"name", "Coil"}, {"level", "Info"}, {"timeRaised", "2025-03-15 08:30:00"}}};
  request.additional_alarms = {{{"id", "17"},
                                {"name", "Moved"},
                                {"level", "Critical"},
                                {"timeRaised", "2024-05-03 10:00:00"},
                                {"clearedAt", "2024-05-04 10:00:00"}}};
  served = page(*database, request);
  // Four stored rows and Moved make five; Coil gets no row.
  EXPECT_EQ(served.total_count, 5);
  // The three stored alarms and Coil make four. Coil, raised at 08:30, also lifts slot 8 from 2 to
  // 3. Moved is in none of these counts.
  EXPECT_EQ(served.aggregates.total, 4);
  EXPECT_EQ(served.aggregates.hours[8], 3);
  // Coil and Fan both count 1. Coil was raised in 2025 and so comes before Fan.
  EXPECT_EQ(counted(served.aggregates.names), json::parse(R"([["Pump",2],["Coil",1],["Fan",1]])"));
  EXPECT_EQ(counted(served.aggregates.days)[0], json::parse(R"(["05/01/2024",2])"));
  EXPECT_EQ(served.dates.back(), "2024-05-04");
  // Neither Coil's day nor those of Moved join the export days.
  EXPECT_EQ(served.export_days.size(), 2u);
  // Newest comes first by default, and Moved, raised on 3 May, is later than every stored row.
  const json& moved = served.rows.at(0);
  EXPECT_EQ(moved["moved"], true);
  EXPECT_EQ(moved["id"], "17");
  EXPECT_TRUE(moved["rowId"].get<std::string>().starts_with("moved:"));
}

TEST_F(Counts, AnEmptyHistoryAnswersAnEmptyPage) {
  auto database = filled("audit", {});
  const auto served = page(*database, query("audit"));
  EXPECT_EQ(served.total_count, 0);
  EXPECT_TRUE(served.rows.empty());
  EXPECT_FALSE(served.next_cursor);
  EXPECT_TRUE(served.dates.empty() && served.export_days.empty());
  EXPECT_EQ(served.aggregates.total, 0);
  // Even without data the hours are 24 zeros and not an empty list, so a reader can index them
  // without a check.
  EXPECT_EQ(served.aggregates.hours, std::vector<std::int64_t>(24, 0));
}

class Cancel : public HistoryQueryFixture {};

TEST_F(Cancel, ALongQueryIsInterruptedAndANewerOneReplacesIt) {
  auto database =
      filled("alarm", {json::array({raise(1, "Pump", "Critical", "2024-05-01 08:00:00")})});
  HistoryState state(default_clock());
  auto first = open_history_query(state, "view", "q1");
  ASSERT_TRUE(first);
  // Enough added alarms that the query is still building its rows when it is stopped.
  auto request = query("alarm");
  // The name is a number and not a text; only the mass of rows matters here.
  for (int i = 0; i < 50000; ++i) request.additional_alarms.push_back({{"name", i}});
  // Starts as an error so that the result has a value to be replaced by the thread.
  Result<records::HistoryPage> outcome = Err(std::string("not run"));
  std::thread running([&] { outcome = query_history(*database, request, *first); });
  for (;;) {
    // The lock is taken anew in each round and released at its end, which lets the query thread
    // attach its connection. Going on before that would stop the query before it ran, with the
    // other error text.
    std::lock_guard attached((*first)->interrupt_mutex);
    if ((*first)->connection != nullptr) break;
  }
  // The consumer's next query replaces and interrupts it.
  auto second = open_history_query(state, "view", "q2");
  ASSERT_TRUE(second);
  // The thread writes the outcome, so it may be read only after the join.
  running.join();
  ASSERT_FALSE(outcome);
  // This text comes from the running database call being interrupted, not from the check that
  // refuses a query before it starts.
  EXPECT_EQ(outcome.error(), "History database: interrupted");
  // Closing the replaced query succeeds but must not remove its successor, which now holds the
  // consumer's entry.
  EXPECT_TRUE(close_history_query(state, "view", "q1"));
  EXPECT_EQ(state.open_queries.value.at("view")->query_id, "q2");

  // A cancel that arrives before its query: the query fails at once, also when sent again.
  EXPECT_TRUE(*cancel_history_query(state, "view", "q3"));
  // The second attempt shows that the early cancel is not used up by the first. Opening succeeds
  // both times; it is the query that fails.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto early = open_history_query(state, "view", "q3");
    ASSERT_TRUE(early);
    EXPECT_EQ(query_history(*database, query("alarm"), *early).error(),
              "History import canceled or superseded");
  }
  // Another consumer is untouched, and a cancel of an id not open removes nothing.
  auto other = open_history_query(state, "panel", "q1");
  EXPECT_TRUE(*cancel_history_query(state, "panel", "nope"));
  EXPECT_TRUE(query_history(*database, query("alarm"), *other));
  // One entry for each consumer, view and panel, however many queries each has opened.
  EXPECT_EQ(state.open_queries.value.size(), 2u);
}

TEST_F(Cancel, AnEarlyCancelIsForgottenAfter300Seconds) {
  ManualClock clock;
  HistoryState state(clock);
  EXPECT_TRUE(*cancel_history_query(state, "view", "q"));
  clock.advance(std::chrono::seconds(299));
  // Opening the query while the record lives does not extend it: one second later it has expired.
  EXPECT_TRUE((*open_history_query(state, "view", "q"))->canceled);
  clock.advance(std::chrono::seconds(1));  // 300 whole seconds: gone
  EXPECT_FALSE((*open_history_query(state, "view", "q"))->canceled);
  // The expired record is removed from the table and not just ignored, so early cancels do not
  // pile up.
  EXPECT_TRUE(state.canceled_queries.value.empty());
}

}  // namespace
}  // namespace corvane::history
