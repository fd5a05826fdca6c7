#pragma once
// Importing one trend CSV file into the trend-log database: the first column is the
// timestamp, every other named column one data series. The file becomes the table
// "trend_import_<id>" with the instant as epoch milliseconds and as UTC text and one REAL
// column per named header, and a row of `imported_files` with its counters. The whole file
// goes in one transaction: a file that fails part-way leaves the database as it was.
//
// Header names are trimmed; an empty one leaves its column out; a name already taken (the
// two timestamp columns included, letter case aside as SQLite compares names) gets " (2)",
// " (3)", ... Records whose timestamp cannot be read are skipped and counted; cells that
// are empty, a null word ("NA", "N/A", "NaN", "null", "none", "inf", "infinity") or not a
// finite number are stored as NULL and counted.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "trend/store_error.hpp"
#include "trend/trend_log_db.hpp"

namespace corvane::trend {

// What becomes of each CSV column, in header order. Column 0 feeds the two timestamp
// columns; an ignored column (empty header) is named "__corvane_ignored_column_<i>".
struct CsvColumnPlan {
  enum class Role { timestamp, data, ignored };
  struct Entry {
    std::string name;
    Role role = Role::data;
  };
  std::vector<Entry> entries;
  std::vector<std::string> data_columns;  // the names of the non-ignored entries after 0
};

// Errors (invalid input): "CSV must contain a timestamp column and at least one data
// column", "CSV must contain at least one named data column".
StoreResult<CsvColumnPlan> plan_csv_columns(std::span<const std::string> headers);

// The value of one data cell: none for NULL.
std::optional<double> type_csv_cell(std::string_view cell);

// The header row and the timestamp sample of a file, which the import is given: the
// first record's fields, and the first field of the first later record that has a
// non-empty one (unreadable records are passed over).
struct CsvFilePreview {
  std::vector<std::string> headers;
  std::optional<std::string> timestamp_sample;
};
// A failure names the step it came from, with the system's or the reader's text. A header
// that cannot become a table is refused as soon as it is read that far, whatever the
// length of its line: more than `k_max_header_fields` fields ("CSV header has more than
// 1999 fields"), or a field longer than `k_max_column_name_bytes` ("CSV header field {n} is
// longer than 4096 bytes"), since a column name goes into the table's schema and every
// statement that names the column.
//
// The most columns a table holds: SQLite's own limit, which the bundled build keeps, since
// a database with a wider table would be unreadable to every SQLite of the usual build (its
// schema would not load). The timestamp field becomes the table's two timestamp columns.
inline constexpr std::size_t k_max_table_columns = 2000;
inline constexpr std::size_t k_max_header_fields = k_max_table_columns - 1;
inline constexpr std::size_t k_max_column_name_bytes = 4096;
struct CsvPreviewError {
  enum class Step { open, header } step;
  std::string message;
};
Result<CsvFilePreview, CsvPreviewError> preview_csv_file(const std::filesystem::path& path);

struct CsvTableImport {
  std::int64_t id = 0;    // of the file's `imported_files` row
  std::int64_t rows = 0;  // records stored
  // Records skipped for an unreadable timestamp, and the line the first of them began on
  // (0 when none was).
  std::int64_t invalid_timestamp_rows = 0;
  std::uint64_t first_invalid_line = 0;
};

// Stores the file at `path` (its header row read again and skipped). `headers` and
// `timestamp_sample` come from `preview_csv_file`. The store's catalogue is not updated:
// the caller reloads it.
StoreResult<CsvTableImport> import_csv_table(TrendLogStore& store,
                                             const std::filesystem::path& path,
                                             std::string_view file_name, std::uint64_t file_size,
                                             std::span<const std::string> headers,
                                             std::optional<std::string_view> timestamp_sample);

}  // namespace corvane::trend
