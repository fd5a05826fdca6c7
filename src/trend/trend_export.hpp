#pragma once
// The file-mode trend CSV export: chosen data columns of the imported tables over a time
// window (both bounds inclusive), optionally only on chosen days and optionally forward
// filled. Rows of all tables that hold an export column are merged in time order and
// written one CSV record per timestamp text ("timestamp" and the column names as header);
// a column whose data starts more than a second into the window starts from its last
// earlier value. Rows are read one at a time per table, so memory does not grow with the
// window. The file is written in place and created only when a first record is due.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "trend/csv_export_file.hpp"
#include "trend/csv_writer.hpp"
#include "trend/store_error.hpp"
#include "trend/trend_log_db.hpp"

namespace corvane::trend {

// The record being built: its key (the timestamp text), one cell text and present flag
// per export column. Cells keep their text between records (forward fill shows it again).
struct PendingRow {
  std::optional<std::string> key;
  std::vector<std::string> cells;
  std::vector<bool> present;
  bool forward_fill = false;
  std::uint64_t records_written = 0;

  PendingRow(std::size_t columns, bool fill)
      : cells(columns), present(columns, false), forward_fill(fill) {}
};

// Creates the output's folder with its ancestors ("Failed to create export directory: "),
// a temporary file beside the output with a 256 KiB buffer ("Choose a valid CSV output
// path", "Failed to create CSV export: ") and writes the header "timestamp" and the column
// names ("Failed to write CSV header: "). The caller publishes it over the output at the
// end, so an export that fails or is canceled leaves the user's file as it was.
Result<CsvExportFile> create_trend_export_file(const std::filesystem::path& output,
                                               std::span<const std::string> columns);

// Writes the pending record (the key, then per column its cell when forward fill is on or
// the column is present, else an empty field) and clears the present flags. Nothing
// without a key. Error: "Failed to write CSV row: ".
Status write_pending_row(PendingRow& row, CsvWriter& writer);
// Writes the pending record when `key` starts a new one, and makes `key` the pending key.
Status flush_pending_row(PendingRow& row, std::string_view key, CsvWriter& writer);

// Appends a value as the export writes it: two decimals with trailing zeros and a trailing
// point removed (2.5, 7, -0); "NaN", "inf" and "-inf" for values that are not finite.
void format_csv_value(std::string& cell, double value);

// Where the export's rows go and how it reports.
struct ExportSink {
  std::function<bool()> cancel_requested;
  std::uint64_t visited = 0;
  std::uint64_t total = 0;
  bool percent_reported = true;  // with percent 0: the caller reported 0 % already
  std::uint8_t percent = 0;
  std::function<void(std::uint64_t visited, std::uint64_t total)> on_progress;
  std::optional<std::unordered_set<std::string>> date_filter;  // "%Y-%m-%d" days
  std::optional<CsvExportFile> file;                           // empty until the file exists
  std::vector<std::string> columns;
  std::filesystem::path output_path;
  PendingRow pending;

  ExportSink(std::vector<std::string> export_columns, std::filesystem::path output,
             bool forward_fill)
      : columns(std::move(export_columns)),
        output_path(std::move(output)),
        pending(columns.size(), forward_fill) {}
};

// One row of one table as the export reads it: the non-NULL export columns as (export
// column index, value).
struct ExportRow {
  std::int64_t timestamp_ms = 0;
  std::string timestamp;
  std::vector<std::pair<std::size_t, double>> values;
};

// The window's rows of every table that holds an export column, each table counted once.
// Errors: "Invalid export start timestamp", "Invalid export end timestamp", SQLite's.
StoreResult<std::uint64_t> count_export_rows(TrendLogStore& store,
                                             std::span<const std::string> columns,
                                             std::string_view start, std::string_view end);

// The value a column starts the export with: its last value before the window, when its
// first value in the window comes more than 1000 ms after the start; none otherwise.
StoreResult<std::optional<double>> query_export_backfill(TrendLogStore& store,
                                                         std::string_view column,
                                                         std::string_view start,
                                                         std::string_view end);

// Streams the window's rows into the sink's pending row, in ascending timestamp_ms (equal
// instants in catalogue order), counting each as visited and reporting progress when the
// whole percent changes. The last pending record is left for the caller. Errors are texts:
// the bounds', "Failed to read trend data: " and SQLite's, "Export canceled", the file's.
Status write_trend_export_rows(TrendLogStore& store, std::string_view start, std::string_view end,
                               ExportSink& sink);

// Reads the next row of a table's export statement; `indexes` are the export column
// indexes of its selected columns after the two timestamp columns. None when exhausted.
StoreResult<std::optional<ExportRow>> read_export_row(Statement& statement,
                                                      std::span<const std::size_t> indexes);

// The whole export: backfill ("Failed to query export backfill: "), count ("Failed to count
// export rows: "), a first progress report (0, at least 1), the backfill record stamped
// with the start text, the rows, the last record and a flush. Answers the records written;
// 0 leaves no file.
struct TrendCsvExport {
  std::vector<std::string> columns;
  std::string start;
  std::string end;
  std::filesystem::path output_path;
  std::optional<std::unordered_set<std::string>> date_filter;
  bool forward_fill = false;
  std::function<bool()> cancel_requested;
  std::function<void(std::uint64_t completed, std::uint64_t total)> on_progress;
};
Result<std::uint64_t> export_file_trend_csv_rows(TrendLogStore& store,
                                                 const TrendCsvExport& request);

}  // namespace corvane::trend
