#pragma once
// A device trend store in a fresh folder, with direct access to its tables for setting up
// and reading back cases.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/sqlite.hpp"
#include "support/temp_dir.hpp"
#include "trend/device_trend_store.hpp"

namespace corvane::testing {

class DeviceStoreFixture {
 public:
  DeviceStoreFixture() : path_(dir_ / "device_trend.sqlite") {
    auto store = trend::init_device_trend_schema(path_);
    EXPECT_TRUE(store) << store.error();
  }

  const std::filesystem::path& path() const { return path_; }
  trend::DeviceTrendStore store() const { return {path_}; }
  const TempDir& dir() const { return dir_; }

  // Runs SQL on a connection of its own; the test fails on an error.
  void exec(const std::string& sql) const {
    auto db = Database::open(path_);
    ASSERT_TRUE(db);
    auto done = db->exec(sql);
    ASSERT_TRUE(done) << done.error().message << "\n" << sql;
  }

  // Every row of a query, columns joined by "|" (NULL as "null").
  std::vector<std::string> rows(const std::string& sql) const {
    std::vector<std::string> out;
    auto db = Database::open(path_);
    EXPECT_TRUE(db);
    if (!db) return out;
    auto query = db->prepare(sql);
    EXPECT_TRUE(query) << query.error().message;
    if (!query) return out;
    while (true) {
      auto step = query->step();
      EXPECT_TRUE(step);
      if (!step || *step == StepResult::done) break;
      std::string row;
      for (int i = 0; i < query->column_count(); ++i) {
        if (i) row += "|";
        row += query->column_is_null(i) ? "null" : query->column_text(i);
      }
      out.push_back(row);
    }
    return out;
  }

  std::filesystem::path write_file(const std::string& name,
                                   const std::vector<std::uint8_t>& bytes) const {
    const auto file = dir_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return file;
  }

 private:
  TempDir dir_;
  std::filesystem::path path_;
};

}  // namespace corvane::testing
