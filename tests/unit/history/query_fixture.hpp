/*
 * Fills a database the way an import does, storing the days one by one and then rebuilding the
 * logical rows once, and runs page queries on the result. `page` is for queries that must succeed
 * and `refusal` for those that must fail, giving back the error text.
 */
#pragma once
// A history database filled through the front end's day import and its rebuild, and the
// page query run against it.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "history/history_query.hpp"
#include "history/logical_rows.hpp"
#include "history/raw_events.hpp"
#include "import_fixture.hpp"

namespace corvane::history::testing {

inline nlohmann::json raise(std::int64_t id, const std::string& name, const std::string& level,
                            const std::string& raised_at) {
  // There is no clearing time here, so the record stands for an alarm that was raised and is still
  // open.
  return {{"alarmEvent", "Raised"}, {"alarmID", id}, {"alarmName", name},
          {"level", level},         {"topic", "t"},  {"raisedAt", raised_at}};
}

class HistoryQueryFixture : public HistoryDbFixture {
 protected:
  // One day per element of `days` (the records of that day), then the rebuild.
  std::shared_ptr<HistoryDatabase> filled(const std::string& kind,
                                          const std::vector<nlohmann::json>& days) {
    auto database = prepare(kind);
    int n = 0;
    for (const auto& day : days) {
      ++n;
      // The day name comes from the position in `days`, not from the times in the records: the
      // first element is 2024_01_01, the second 2024_01_02. More than 31 elements would run past
      // the end of January.
      auto stored =
          import_mqtt_history_day(*database, fmt::format("2024_01_{:02}", n), day.dump(), cancel);
      EXPECT_TRUE(stored) << (stored ? "" : stored.error());
    }
    EXPECT_TRUE(rebuild_logical_rows(*database, cancel));
    return database;
  }

  static records::HistoryQuery query(const std::string& kind) {
    records::HistoryQuery request;
    request.device_id = "dev";
    request.kind = kind;
    return request;
  }

  records::HistoryPage page(const HistoryDatabase& database, const records::HistoryQuery& request) {
    auto answered = query_history(database, request, nullptr);
    EXPECT_TRUE(answered) << (answered ? "" : answered.error());
    // After a failed query an empty page lets the test go on and report, where reading the missing
    // value would not be valid.
    return answered ? *answered : records::HistoryPage{};
  }

  std::string refusal(const HistoryDatabase& database, const records::HistoryQuery& request) {
    auto answered = query_history(database, request, nullptr);
    EXPECT_FALSE(answered);
    return answered ? std::string() : answered.error();
  }
};

}  // namespace corvane::history::testing
