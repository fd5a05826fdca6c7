#pragma once
// Reading the imported trend tables: graph series of a data column over a time window,
// reduced to a point budget when asked; the column's last point before a window; the time
// range and the days that hold data; the test for large gaps; the data columns with their
// value counts; and the size of the database files. Nothing here writes.
//
// A column is matched against the catalogue's data column names byte for byte; every table
// that has it takes part, in catalogue order. Window bounds are texts read like CSV
// timestamps, both bounds inclusive.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/trend/command_results.hpp"
#include "trend/row_readers.hpp"
#include "trend/store_error.hpp"
#include "trend/trend_log_db.hpp"

namespace corvane::trend {

// A graph series without its column name.
struct ColumnSeries {
  std::vector<TrendPoint> data;  // ascending timestamp_ms
  std::uint64_t original_count = 0;
  bool downsampled = false;
};

// The points of `column` with start <= timestamp_ms <= end, ascending.
// - `original_count` is the sum of the matching tables' stored row counts.
// - With a maximum M >= 3 below `original_count` the window is cut into buckets of
//   ceil(max(end - start, 1) / (M / 2)) ms counted from the start, and each bucket keeps
//   its lowest and its highest point (the earliest among equal values); equal points of
//   different tables are merged. `downsampled` tells that this reduction ran.
// - When the column has a point before the window and the first point in the window lies
//   more than 1000 ms after the start, that earlier value is carried in as a first point
//   stamped with the start text as given and the start's milliseconds.
// Errors: "Invalid graph start timestamp", "Invalid graph end timestamp" (checked first, in
// that order), SQLite's errors, type errors of stored values.
StoreResult<ColumnSeries> query_graph_series(TrendLogStore& store, std::string_view column,
                                             std::string_view start, std::string_view end,
                                             std::optional<std::uint64_t> max_points);

// `query_graph_series` for each name; a repeated name keeps one entry. The first error
// ends the batch.
StoreResult<std::map<std::string, ColumnSeries>> query_graph_batch(
    TrendLogStore& store, std::span<const std::string> columns, std::string_view start,
    std::string_view end, std::optional<std::uint64_t> max_points);

// The column's latest point strictly before the start (over every table that holds it).
StoreResult<std::optional<TrendPoint>> query_point_before_window(TrendLogStore& store,
                                                                 std::string_view column,
                                                                 std::string_view start);

// The earliest and the latest stored timestamp text; none without data.
StoreResult<std::optional<std::pair<std::string, std::string>>> query_trend_time_range(
    TrendLogStore& store);

// The "%Y-%m-%d" days of the stored timestamps, ascending, each once.
StoreResult<std::vector<std::string>> list_trend_dates(TrendLogStore& store);

// Whether two consecutive stored instants (over all tables) lie more than `max_gap_ms`
// apart.
StoreResult<bool> has_large_gap(TrendLogStore& store, std::int64_t max_gap_ms);

// Every data column with at least one value, with its value count summed over all tables,
// in ascending name order.
StoreResult<std::vector<records::TrendColumnInfo>> list_trend_columns(TrendLogStore& store);

// The sizes of the database file and of its "-wal" and "-shm" files; a file that cannot
// be read counts 0.
std::int64_t trend_db_size(const std::filesystem::path& path);

}  // namespace corvane::trend
