/*
 * Tests the path from a CSV file to a trend table in SQLite: naming the columns, turning cells
 * into numbers, storing the rows and rolling back a refused file. The tests on the CsvImport
 * fixture write a file, import it and read the result back with SQL, so they check stored rows,
 * counters and the index. Each successful import adds a table named trend_import_ plus its id, and
 * some tests rely on the order of their imports for that name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trend/csv_import.hpp"
#include "trend/trend_queries.hpp"
#include "trend_test_support.hpp"

namespace corvane::trend {
namespace {

using testing::TrendStoreTest;

std::vector<std::string> data_columns_of(std::vector<std::string> headers) {
  auto plan = plan_csv_columns(headers);
  EXPECT_TRUE(plan) << plan.error().message;
  return plan ? plan->data_columns : std::vector<std::string>{};
}

TEST(CsvColumnPlan, NamesDataColumns) {
  struct Case {
    std::vector<std::string> headers;
    std::vector<std::string> columns;
  };
  // The first header is the time column. A repeated name gets the next free number: in Temp, Temp
  // (2), Temp the last becomes Temp (3), since (2) is taken. The two __corvane_ names belong to
  // the table's own time columns, so a header that uses one is renamed on its first appearance.
  const std::vector<Case> cases = {
      {{"Time", "", "Temp"}, {"Temp"}},
      {{"Time", "Temp", "Temp", "Temp"}, {"Temp", "Temp (2)", "Temp (3)"}},
      {{"Time", "Temp", "Temp (2)", "Temp"}, {"Temp", "Temp (2)", "Temp (3)"}},
      // SQLite would see one column twice: case-only duplicates are renamed too.
      {{"Time", "Temp", "TEMP", "temp"}, {"Temp", "TEMP (2)", "temp (3)"}},
      {{"Time", "__corvane_timestamp", "__CORVANE_TIMESTAMP_MS"},
       {"__corvane_timestamp (2)", "__CORVANE_TIMESTAMP_MS (2)"}},
      // Letters outside ASCII differ for SQLite as well.
      {{"Time", "\xC3\x84", "\xC3\xA4"}, {"\xC3\x84", "\xC3\xA4"}},
  };
  for (const auto& c : cases) EXPECT_EQ(data_columns_of(c.headers), c.columns);

  auto plan = plan_csv_columns(std::vector<std::string>{"Time", "", "Temp"});
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->entries.size(), 3u);
  EXPECT_EQ(plan->entries[1].name, "__corvane_ignored_column_1");
  EXPECT_EQ(plan->entries[1].role, CsvColumnPlan::Role::ignored);
}

TEST(CsvColumnPlan, RefusesFilesWithoutDataColumns) {
  auto one = plan_csv_columns(std::vector<std::string>{"Time"});
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message,
            "CSV must contain a timestamp column and at least one data column");
  auto unnamed = plan_csv_columns(std::vector<std::string>{"Time", "", " "});
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().message, "CSV must contain at least one named data column");
}

TEST(CsvCell, TypesValues) {
  struct Case {
    std::string cell;
    std::optional<double> value;
  };
  // An empty optional means that the cell has no number. Too small a number becomes 0 (1e-400),
  // but too large a one (1e999) is treated like inf. Trailing text makes the whole cell
  // unreadable, so '12 34' does not give 12.
  const std::vector<Case> cases = {
      {"7", 7.0},        {" 7 ", 7.0},   {"1e3", 1000.0}, {"-2.5", -2.5}, {"+.5", 0.5},
      {"5.", 5.0},       {"1E-2", 0.01}, {"1e-400", 0.0}, {"", {}},       {"NA", {}},
      {"n/a", {}},       {"NaN", {}},    {"NULL", {}},    {"None", {}},   {"inf", {}},
      {"-Infinity", {}}, {"+INF", {}},   {"1e999", {}},   {"1,5", {}},    {"abc", {}},
      {"0x10", {}},      {"1e", {}},     {"+-1", {}},     {"--1", {}},    {".", {}},
      {"nan(1)", {}},    {"12 34", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(type_csv_cell(c.cell), c.value) << "'" << c.cell << "'";
  // Plain decimals are read as their digits over a power of ten while both are exact
  // doubles, longer ones by the full reading: either way as the nearest double.
  const std::vector<Case> decimals = {
      {".5", 0.5},
      {"-.25", -0.25},
      {"-", {}},
      {"1.2.3", {}},
      {"00012.50", 12.5},
      {"2.675", 2.675},
      {"123.456789012345", 123.456789012345},
      {"0.000000000000000000001", 1e-21},
      {"9007199254740993", 9007199254740992.0},
      {"4503599627370495.5", 4503599627370495.5},
      {"123456789012345678901", 123456789012345678901.0},
  };
  for (const auto& c : decimals) EXPECT_EQ(type_csv_cell(c.cell), c.value) << "'" << c.cell << "'";
}

class CsvImport : public TrendStoreTest {
 protected:
  struct Row {
    std::int64_t ms;
    std::string text;
    std::vector<std::optional<double>> values;
    bool operator==(const Row&) const = default;
  };

  // Ordering by rowid gives the rows in the order they were inserted, so a comparison checks the
  // order too. The columns argument counts value columns only, without the two time columns that
  // come first.
  std::vector<Row> rows_of(const std::string& table, std::size_t columns) {
    auto statement = store().connection().prepare("SELECT * FROM " + table + " ORDER BY rowid");
    EXPECT_TRUE(statement);
    std::vector<Row> rows;
    while (statement && *statement->step() == StepResult::row) {
      Row row{statement->column_int64(0), statement->column_text(1), {}};
      for (std::size_t i = 0; i < columns; ++i) {
        const int column = static_cast<int>(i) + 2;
        // NULL is asked about first because SQLite reads it as 0.0 through a double column call.
        if (statement->column_is_null(column)) {
          row.values.emplace_back();
        } else {
          row.values.emplace_back(statement->column_double(column));
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  std::int64_t file_counter(const std::string& column, std::int64_t id) {
    return integer("SELECT " + column + " FROM imported_files WHERE id = " + std::to_string(id));
  }
};

TEST_F(CsvImport, StoresRecordsWithTheirCounters) {
  // Each record is one case: a fraction of a second with NA, two unreadable times, a short record
  // and a long one. The x lies under the unnamed header and is dropped. In the short record "1,5"
  // is one quoted cell and Flow is absent; in the long one 9 and 10 have no header and are left
  // out.
  const auto imported = import_text("plant.csv",
                                    "Time,,Temp,Flow\n"
                                    "2024-01-05 10:00:00.123,x,1.5,NA\n"
                                    "yesterday,x,2,2\n"
                                    ",x,3,3\n"
                                    "2024-01-05 10:00:01,x,\"1,5\"\n"
                                    "2024-01-05 10:00:02,x,7,8,9,10\n");
  EXPECT_EQ(imported.rows, 3);
  ASSERT_EQ(store().tables().size(), 1u);
  const auto& table = store().tables()[0];
  EXPECT_EQ(table.table_name, "trend_import_" + std::to_string(imported.id));
  EXPECT_EQ(table.columns, (std::vector<std::string>{"Temp", "Flow"}));
  const auto t0 = 1'704'448'800'000;  // 2024-01-05 10:00:00
  // The integer keeps the 123 ms while the text stops at whole seconds.
  EXPECT_EQ(rows_of(table.table_name, 2),
            (std::vector<Row>{{t0 + 123, "2024-01-05 10:00:00", {1.5, std::nullopt}},
                              {t0 + 1000, "2024-01-05 10:00:01", {std::nullopt, std::nullopt}},
                              {t0 + 2000, "2024-01-05 10:00:02", {7.0, 8.0}}}));
  EXPECT_EQ(file_counter("row_count", imported.id), 3);
  EXPECT_EQ(file_counter("column_count", imported.id), 2);
  EXPECT_EQ(file_counter("invalid_timestamp_rows", imported.id), 2);
  EXPECT_EQ(file_counter("null_value_count", imported.id), 3);  // NA, "1,5" and a missing cell
  EXPECT_EQ(integer("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = 'idx_" +
                    table.table_name + "_timestamp'"),
            1);
}

TEST_F(CsvImport, ManyRowsAreStoredInOrderWithTheirValues) {
  // Rows are stored several to a statement, as many as the parameter limit allows: past a
  // batch, with a group cut at the end, and wide enough for two rows a statement.
  struct Case {
    std::size_t columns;
    int rows;
  };
  // With the two time columns the wide case has 402 values a row, so two rows take 804 parameters.
  // 71 rows make 35 such pairs and leave one row for a shorter statement.
  for (const Case c : {Case{3, 4096 + 77}, Case{400, 71}}) {
    SCOPED_TRACE(c.columns);
    std::string text = "Time";
    for (std::size_t i = 0; i < c.columns; ++i) text += ",V" + std::to_string(i);
    text += "\n";
    std::vector<Row> expected;
    std::int64_t nulls = 0;
    for (int r = 0; r < c.rows; ++r) {
      // A line with an unreadable time goes in before rows 5, 102, 199 and so on. It adds to the
      // invalid count and must not shift the rows around it.
      if (r % 97 == 5) {
        text += "not a time";
        for (std::size_t i = 0; i < c.columns; ++i) text += ",1";
        text += "\n";
      }
      const std::int64_t seconds = 1'700'000'000 + r;
      Row row{seconds * 1000, "", {}};
      text += std::to_string(seconds);
      for (std::size_t i = 0; i < c.columns; ++i) {
        // The NULLs run diagonally, one column further left in each row, so a value bound into a
        // wrong row or column shows up.
        if ((r + static_cast<int>(i)) % 7 == 0) {
          text += ",NA";
          row.values.emplace_back();
          ++nulls;
        } else {
          const double value = r * 0.5 + static_cast<double>(i);
          text += "," + std::to_string(value);
          row.values.emplace_back(value);
        }
      }
      text += "\n";
      expected.push_back(std::move(row));
    }
    const std::string name = "many-" + std::to_string(c.columns) + ".csv";
    const auto imported = import_text(name, text);
    EXPECT_EQ(imported.rows, c.rows);
    const auto& table = store().tables().back();
    auto stored = rows_of(table.table_name, c.columns);
    ASSERT_EQ(stored.size(), expected.size());
    for (std::size_t r = 0; r < stored.size(); ++r) {
      expected[r].text = stored[r].text;  // the UTC text is checked elsewhere
      ASSERT_EQ(stored[r], expected[r]) << "row " << r;
    }
    // Counts the r below c.rows with r % 97 == 5, rounding up: 4173 rows give 4264 / 97 = 43 and
    // 71 rows give 162 / 97 = 1.
    EXPECT_EQ(file_counter("invalid_timestamp_rows", imported.id), (c.rows + 91) / 97);
    EXPECT_EQ(file_counter("null_value_count", imported.id), nulls);
  }
}

TEST_F(CsvImport, TheTimestampIndexHoldsEveryRowWhateverTheirOrder) {
  // Rows in order, one out of order in the first batch, one only after the first batch.
  for (const int back_at : {-1, 10, 5000}) {
    SCOPED_TRACE(back_at);
    std::string text = "Time,Temp\n";
    for (int r = 0; r < 6000; ++r)
      text += std::to_string(1'700'000'000 + (r == back_at ? -1 : r)) + ",1\n";
    const auto imported = import_text("order-" + std::to_string(back_at) + ".csv", text);
    EXPECT_EQ(imported.rows, 6000);
    const std::string table = store().tables().back().table_name;
    const std::string index = "idx_" + table + "_timestamp";
    EXPECT_EQ(integer("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = '" +
                      index + "'"),
              1);
    // INDEXED BY makes the query fail rather than scan the table, so the count comes from the
    // index itself. The bound takes in row 0 and, where there is one, the row set back before it.
    EXPECT_EQ(integer("SELECT count(*) FROM " + table + " INDEXED BY \"" + index +
                      "\" WHERE __corvane_timestamp_ms < 1700000001000"),
              back_at < 0 ? 1 : 2);
    // integrity_check also compares index entries with the table's rows, so it would report one
    // that is absent.
    auto check = store().connection().prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check);
    ASSERT_EQ(*check->step(), StepResult::row);
    EXPECT_EQ(check->column_text(0), "ok");
  }
}

TEST_F(CsvImport, EdgeFilesImport) {
  struct Case {
    const char* name;
    std::string text;
    std::int64_t rows;
    std::int64_t invalid;
  };
  // A file with no usable record still imports, and a cell that is not finite does not drop its
  // row.
  const std::vector<Case> cases = {
      {"header-only.csv", "Time,Temp\n", 0, 0},
      {"unreadable-times.csv", "Time,Temp\nnope,1\nlater,2\n", 0, 2},
      {"epoch.csv", "Time,Temp\n1700000000,1\n1700000000000,2\n", 2, 0},
      {"not-finite.csv", "Time,Temp\n1700000000,nan\n1700000001,inf\n1700000002,1e999\n", 3, 0},
      {"far-future.csv", "Time,Temp\n10000000000000000,1\n", 1, 0},
  };
  for (const auto& c : cases) {
    const auto imported = import_text(c.name, c.text);
    EXPECT_EQ(imported.rows, c.rows) << c.name;
    EXPECT_EQ(file_counter("invalid_timestamp_rows", imported.id), c.invalid) << c.name;
  }
  // The third case made trend_import_3, so reordering the cases changes which file these names
  // mean. 1700000000 was taken as seconds and 1700000000000 as milliseconds, and both give the
  // same instant.
  EXPECT_EQ(integer("SELECT count(*) FROM trend_import_3 WHERE __corvane_timestamp_ms = "
                    "1700000000000"),
            2);
  // The integer keeps a time past the year 9999, while its text falls back to the start of 1970.
  EXPECT_EQ(integer("SELECT count(*) FROM trend_import_5 WHERE __corvane_timestamp_ms = "
                    "10000000000000000 AND __corvane_timestamp = '1970-01-01 00:00:00'"),
            1);
}

TEST_F(CsvImport, AHeaderOfAsManyColumnsAsATableHoldsImports) {
  // With the two timestamp columns, 1998 value columns fill a table; one more is refused
  // before any table is made.
  for (const std::size_t values : {1998u, 1999u}) {
    SCOPED_TRACE(values);
    std::string text = "Time";
    for (std::size_t i = 0; i < values; ++i) text += ",v" + std::to_string(i);
    text += "\n1700000000";
    for (std::size_t i = 0; i < values; ++i) text += "," + std::to_string(i);
    auto imported = import_file(write_file("wide-" + std::to_string(values) + ".csv", text));
    // 1999 values and the time column make 2000 header fields, one above the limit.
    if (values == 1999) {
      ASSERT_FALSE(imported);
      EXPECT_EQ(imported.error(), "CSV header has more than 1999 fields");
      continue;
    }
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->rows, 1);
    EXPECT_EQ(store().tables().back().columns.size(), values);
    EXPECT_EQ(integer("SELECT \"v1997\" FROM " + store().tables().back().table_name), 1997);
    auto columns = list_trend_columns(store());
    ASSERT_TRUE(columns) << columns.error().message;
    EXPECT_EQ(columns->size(), values);
  }
}

TEST_F(CsvImport, CaseOnlyDuplicateHeadersImport) {
  const auto imported = import_text("dupes.csv", "Time,Temp,temp,Temp\n1700000000,1,2,3\n");
  EXPECT_EQ(imported.rows, 1);
  ASSERT_EQ(store().tables().size(), 1u);
  EXPECT_EQ(store().tables()[0].columns,
            (std::vector<std::string>{"Temp", "temp (2)", "Temp (3)"}));
}

TEST_F(CsvImport, HeadersWithQuotesAreIdentifiersNotSql) {
  // This is the name after CSV reading: the doubled quote in the file below becomes one. Joined
  // unescaped into a statement, that quote would end the identifier and the rest would run as SQL.
  // The last cell of the data row tries the same with a string literal.
  const std::string hostile = "x\"); DROP TABLE imported_files; --";
  const auto imported =
      import_text("quotes.csv", "Time,\"" + std::string("x\"\"); DROP TABLE imported_files; --") +
                                    "\",it's\n1700000000,1,'); DELETE FROM imported_files; --\n");
  EXPECT_EQ(imported.rows, 1);
  ASSERT_EQ(store().tables().size(), 1u);
  EXPECT_EQ(store().tables()[0].columns, (std::vector<std::string>{hostile, "it's"}));
  EXPECT_EQ(integer("SELECT count(*) FROM imported_files"), 1);
}

TEST_F(CsvImport, RefusedFilesLeaveTheDatabaseAsItWas) {
  import_text("kept.csv", "Time,Temp\n1700000000,1\n");
  const auto catalogue = store().tables();
  // sqlite_sequence holds the last id given out. If it is unchanged at the end, the refused
  // imports gave back their ids too, and the next table gets the number it would have had.
  const auto sequence = integer("SELECT seq FROM sqlite_sequence WHERE name = 'imported_files'");

  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  std::vector<Case> cases = {
      // the last record is not UTF-8: every record before it was already inserted
      {"bad-utf8.csv", "Time,Temp\n1700000000,1\n1700000001,2\n1700000002,\xFF\n",
       "CSV record on line 4, field 2: invalid utf-8"},
      {"open-quote.csv", "Time,Temp\n1700000000,\"1\n", "CSV quoted field opened on line 2"},
      {"no-data.csv", "Time,\n1700000000,1\n", "CSV must contain at least one named data column"},
  };
  // Many batches of rows stored before the bad record is reached.
  std::string long_file = "Time,Temp\n";
  for (int i = 0; i < 30'000; ++i) long_file += std::to_string(1'700'000'000 + i) + ",1\n";
  cases.push_back({"late-bad-utf8.csv", long_file + "1800000000,\xFF\n",
                   "CSV record on line 30002, field 2: invalid utf-8"});
  for (const auto& c : cases) {
    auto imported = import_file(write_file(c.name, c.text));
    ASSERT_FALSE(imported) << c.name;
    EXPECT_TRUE(imported.error().starts_with(c.error)) << imported.error();
  }
  // The same name and size again: refused by the file list's uniqueness.
  const auto again = write_file("kept.csv", "Time,Temp\n1700000000,2\n");
  auto duplicate = import_file(again);
  ASSERT_FALSE(duplicate);
  EXPECT_TRUE(duplicate.error().starts_with("UNIQUE constraint failed")) << duplicate.error();

  EXPECT_EQ(integer("SELECT count(*) FROM imported_files"), 1);
  EXPECT_EQ(integer("SELECT count(*) FROM sqlite_schema WHERE name LIKE 'trend_import_%'"), 1);
  EXPECT_EQ(integer("SELECT seq FROM sqlite_sequence WHERE name = 'imported_files'"), sequence);
  ASSERT_TRUE(reload_trend_metadata(store()));
  ASSERT_EQ(store().tables().size(), catalogue.size());
  EXPECT_EQ(store().tables()[0].table_name, catalogue[0].table_name);
}

TEST(CsvPreview, TakesTheHeaderAndTheFirstTimestamp) {
  corvane::testing::TempDir dir;
  const auto path = dir / "p.csv";
  // The temporary stream is closed at the end of the statement, so the data is written before the
  // preview reads it. The byte order mark is not part of the first header, and both the record
  // with an empty time and the blank line are passed over for the sample.
  std::ofstream(path, std::ios::binary)
      << "\xEF\xBB\xBF Time , Temp\n,1\n  \n 1/5/2024 1:00 PM ,2\n";
  auto preview = preview_csv_file(path);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->headers, (std::vector<std::string>{"Time", "Temp"}));
  EXPECT_EQ(preview->timestamp_sample, "1/5/2024 1:00 PM");

  std::ofstream(dir / "empty.csv", std::ios::binary) << "";
  auto empty = preview_csv_file(dir / "empty.csv");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->headers.empty());
  EXPECT_FALSE(empty->timestamp_sample);

  auto missing = preview_csv_file(dir / "missing.csv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().step, CsvPreviewError::Step::open);

  // A header that cannot become a table is refused as soon as it is read, however long.
  const std::string name(4096, 'n');
  // Time and c1 to c1998 make 1999 fields, just at the limit; a comma at the end adds an empty
  // 2000th.
  std::string fields = "Time";
  for (int i = 1; i < 1999; ++i) fields += ",c" + std::to_string(i);
  struct Case {
    std::string header;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"Time," + name, ""},
      {"Time," + name + "n", "CSV header field 2 is longer than 4096 bytes"},
      {fields, ""},
      {fields + ",", "CSV header has more than 1999 fields"},
  };
  for (const auto& c : cases) {
    std::ofstream(dir / "h.csv", std::ios::binary) << c.header << "\n1700000000,1\n";
    auto read = preview_csv_file(dir / "h.csv");
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(read->timestamp_sample, "1700000000");
      continue;
    }
    ASSERT_FALSE(read) << c.error;
    EXPECT_EQ(read.error().step, CsvPreviewError::Step::header);
    EXPECT_EQ(read.error().message, c.error);
  }
}

// A figure of this process's /proc status in KiB ("VmHWM", "VmRSS").
std::int64_t status_kb(std::string_view field) {
  // Linux lists one figure a line, such as 'VmHWM:    5120 kB'; stoll skips the blanks and stops
  // at the unit.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line[field.size()] == ':')
      return std::stoll(line.substr(field.size() + 1));
  }
  ADD_FAILURE() << "no " << field;
  return 0;
}

TEST(CsvPreview, ARefusedHeaderCostsItsLimitsNotItsLine) {
  // One name of 256 MiB and no line break; sparse, so it takes no disk space.
  corvane::testing::TempDir dir;
  const auto path = dir / "long.csv";
  std::ofstream(path, std::ios::binary) << "Time,";
  std::filesystem::resize_file(path, 5 + (std::uintmax_t{256} << 20));
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts over from here
  // VmHWM is the highest resident size so far and does not fall when memory is freed, so a
  // short-lived buffer counts too. Without the reset, a higher peak from an earlier test would
  // hide the growth.
  const std::int64_t before = status_kb("VmHWM");
  auto read = preview_csv_file(path);
  const std::int64_t rise = (status_kb("VmHWM") - before) * 1024;
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "CSV header field 2 is longer than 4096 bytes");
  // 32 MiB is an eighth of the line: far above the 4096-byte limit, but passed at once if the
  // whole name were held in memory.
  EXPECT_LT(rise, 32 << 20);
}

}  // namespace
}  // namespace corvane::trend
