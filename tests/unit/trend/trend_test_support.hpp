#pragma once
// Shared set-up of the trend store tests: a fresh trend-log database in a temporary folder
// and CSV files written into it and imported the way the import commands do.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"
#include "trend/csv_import.hpp"
#include "trend/trend_log_db.hpp"

namespace corvane::trend::testing {

class TrendStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_trend_db(db_path());
    ASSERT_TRUE(opened) << opened.error().message;
    store_.emplace(std::move(opened).value());
  }

  std::filesystem::path db_path() const { return dir_ / "trend_logs.sqlite"; }
  TrendLogStore& store() { return *store_; }

  std::filesystem::path write_file(const std::string& name, std::string_view text) {
    const auto path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    out << text;
    return path;
  }

  // Imports the file as the import driver does (preview, import, reload); the error text
  // when it fails.
  Result<CsvTableImport, std::string> import_file(const std::filesystem::path& path) {
    auto preview = preview_csv_file(path);
    if (!preview) return Err(preview.error().message);
    std::optional<std::string_view> sample;
    if (preview->timestamp_sample) sample = *preview->timestamp_sample;
    auto imported = import_csv_table(store(), path, path.filename().string(),
                                     std::filesystem::file_size(path), preview->headers, sample);
    if (!imported) return Err(imported.error().message);
    if (auto reloaded = reload_trend_metadata(store()); !reloaded)
      return Err(reloaded.error().message);
    return *imported;
  }

  CsvTableImport import_text(const std::string& name, std::string_view text) {
    auto imported = import_file(write_file(name, text));
    EXPECT_TRUE(imported) << name << ": " << imported.error();
    return imported ? *imported : CsvTableImport{};
  }

  // One integer of a query on the store's connection.
  std::int64_t integer(const std::string& sql) {
    auto statement = store().connection().prepare(sql);
    EXPECT_TRUE(statement) << sql << ": " << statement.error().message;
    if (!statement) return -1;
    auto stepped = statement->step();
    EXPECT_TRUE(stepped && *stepped == StepResult::row) << sql;
    return statement->column_int64(0);
  }

  corvane::testing::TempDir dir_;
  std::optional<TrendLogStore> store_;
};

}  // namespace corvane::trend::testing
