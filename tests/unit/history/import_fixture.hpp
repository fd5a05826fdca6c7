/*
 * Gives each test its own workspace in a temporary folder and opens databases for the device "dev"
 * in it. Contents are read back as text with plain SQL over a connection opened for each query.
 */
#pragma once
// A history database prepared in a temporary workspace, and reading its tables back.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/uuid.hpp"
#include "history/history_db.hpp"
#include "history_test_support.hpp"

namespace corvane::history::testing {

class HistoryDbFixture : public ::testing::Test {
 protected:
  std::shared_ptr<HistoryDatabase> prepare(const std::string& kind) {
    auto database = std::make_shared<HistoryDatabase>("dev", kind, new_uuid_v4(), workspace);
    EXPECT_TRUE(open_history_db(*database));
    return database;
  }

  // Column 0 of each row of `sql`, as text.
  std::vector<std::string> texts(const HistoryDatabase& database, const std::string& sql) {
    auto db = open_history_connection(database);
    EXPECT_TRUE(db);
    auto statement = db->db.prepare(sql);
    EXPECT_TRUE(statement) << sql;
    std::vector<std::string> out;
    while (*statement->step() == StepResult::row) out.push_back(statement->column_text(0));
    return out;
  }
  std::int64_t count(const HistoryDatabase& database, const std::string& table) {
    // COUNT(*) yields one row even for an empty table, so at(0) has a value to convert. `table`
    // goes into the SQL unquoted.
    return std::stoll(texts(database, "SELECT COUNT(*) FROM " + table).at(0));
  }

  TempFolder temp;
  // Built from `temp`, so it must stay declared after it: members are initialized in declaration
  // order and destroyed in reverse.
  std::shared_ptr<HistoryWorkspace> workspace = HistoryWorkspace::create(temp.path());
  std::atomic<bool> cancel{false};
};

}  // namespace corvane::history::testing
