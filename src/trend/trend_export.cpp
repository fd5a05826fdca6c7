/*
 * Exports chosen trend columns over a time window to a CSV file, merging the rows of all tables
 * that hold such a column. export_file_trend_csv_rows looks up backfill values and counts the
 * rows, then write_trend_export_rows reads one sorted query per table and always takes the
 * earliest row. Values collect in the sink's pending row, which is written when a row with a
 * different timestamp text arrives, so the last one is left for the caller to write before
 * publishing. The file is created when there is first something to put in it; with no backfill and
 * no matching row there is no file and the result is 0.
 */
#include "trend/trend_export.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "platform/os_error.hpp"
#include "trend/csv_timestamp.hpp"
#include "trend/row_readers.hpp"
#include "trend/trend_queries.hpp"

namespace corvane::trend {
namespace {

// How far from the window's start, in milliseconds, a column's first value may lie before a
// backfill is looked up.
constexpr std::int64_t k_near_ms = 1000;

struct Bounds {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};

// Does not compare the two ends: a start after the end is accepted, and the window condition then
// matches no row.
StoreResult<Bounds> export_bounds(std::string_view start, std::string_view end) {
  auto start_ms = parse_csv_timestamp(start, start);
  if (!start_ms) return Err(invalid_input_error("Invalid export start timestamp"));
  auto end_ms = parse_csv_timestamp(end, end);
  if (!end_ms) return Err(invalid_input_error("Invalid export end timestamp"));
  return Bounds{*start_ms, *end_ms};
}

bool holds_any(const ImportedTable& table, std::span<const std::string> columns) {
  return std::any_of(columns.begin(), columns.end(),
                     [&table](const std::string& column) { return table.has_column(column); });
}

// Both ends belong to the window. Each query using this must bind the start as parameter 1 and the
// end as parameter 2.
std::string window_condition() { return k_quoted_ms + " >= ?1 AND " + k_quoted_ms + " <= ?2"; }

// Whole percent of visited over total, halves away from zero.
std::uint8_t percent_of(std::uint64_t visited, std::uint64_t total) {
  // The total must not be zero; the caller tests that. For example, 1 of 8 is 12.5 and gives 13.
  // The clamp holds the result at 100 if more rows are read than were counted.
  const double percent =
      std::round(static_cast<double>(visited) / static_cast<double>(total) * 100.0);
  return static_cast<std::uint8_t>(std::clamp(percent, 0.0, 100.0));
}

// Compares the first ten bytes of the text, so "2024-05-01 10:00:00" passes when the filter holds
// "2024-05-01". A shorter text fails any filter.
bool passes_date_filter(const ExportSink& sink, const std::string& timestamp) {
  if (!sink.date_filter) return true;
  if (timestamp.size() < 10) return false;
  // The tenth byte must end a character: the next byte starts one.
  if (timestamp.size() > 10 && (static_cast<unsigned char>(timestamp[10]) & 0xC0) == 0x80)
    return false;
  return sink.date_filter->contains(timestamp.substr(0, 10));
}

// One table's running query. The indexes give, for each selected value column, its place in the
// sink's columns; current is the next row not yet merged, empty once the table is exhausted.
struct ExportStream {
  StatementLease statement;
  std::vector<std::size_t> indexes;
  std::optional<ExportRow> current;
};

}  // namespace

Result<CsvExportFile> create_trend_export_file(const std::filesystem::path& output,
                                               std::span<const std::string> columns) {
  // A bare file name has no parent folder to create.
  if (output.has_parent_path() && !output.parent_path().empty()) {
    std::error_code error;
    std::filesystem::create_directories(output.parent_path(), error);
    if (error) return Err("Failed to create export directory: " + platform::os_error_text(error));
  }
  auto file = CsvExportFile::begin(output);
  if (!file) return Err(std::move(file).error());
  // The header holds views into the caller's names, which stay valid until the record is written
  // here.
  std::vector<std::string_view> header = {"timestamp"};
  header.insert(header.end(), columns.begin(), columns.end());
  if (auto written = file->writer().write_record(header); !written)
    return Err("Failed to write CSV header: " + written.error());
  return std::move(file).value();
}

// Clears the present marks but keeps the cell texts, which is what forward filling relies on.
// After a row with "1.5", a row lacking that column repeats "1.5" with forward fill and has an
// empty field without it. Does nothing when no key is set.
Status write_pending_row(PendingRow& row, CsvWriter& writer) {
  if (!row.key) return {};
  std::vector<std::string_view> fields;
  fields.reserve(row.cells.size() + 1);
  fields.push_back(*row.key);
  for (std::size_t i = 0; i < row.cells.size(); ++i)
    fields.push_back(row.forward_fill || row.present[i] ? std::string_view(row.cells[i])
                                                        : std::string_view());
  if (auto written = writer.write_record(fields); !written)
    return Err("Failed to write CSV row: " + written.error());
  std::fill(row.present.begin(), row.present.end(), false);
  ++row.records_written;
  row.key.reset();
  return {};
}

// Rows with the same timestamp text share one record: if two tables both have a row for one
// instant, the second finds the key equal and adds its cells to the pending row. A new key first
// writes out the old row.
Status flush_pending_row(PendingRow& row, std::string_view key, CsvWriter& writer) {
  if (row.key && *row.key == key) return {};
  if (auto written = write_pending_row(row, writer); !written) return written;
  row.key = std::string(key);
  return {};
}

// Appends to the cell, so a caller that reuses one must clear it first.
void format_csv_value(std::string& cell, double value) {
  if (std::isnan(value)) {
    cell += "NaN";
    return;
  }
  if (std::isinf(value)) {
    cell += value > 0 ? "inf" : "-inf";
    return;
  }
  // Room for the largest double, which takes 309 digits before the point, plus the sign, the point
  // and two decimals.
  char text[400];
  const int length = std::snprintf(text, sizeof text, "%.2f", value);
  std::string_view digits(text, static_cast<std::size_t>(std::max(length, 0)));
  // Zeros are removed only when there is a point, and the removal stops there: "12.50" becomes
  // "12.5", "100.00" becomes "100".
  if (digits.find('.') != std::string_view::npos) {
    while (digits.ends_with('0')) digits.remove_suffix(1);
    if (digits.ends_with('.')) digits.remove_suffix(1);
  }
  cell += digits;
}

// Counts table rows, not CSV records: two tables with a row at the same instant count as two, and
// rows whose wanted columns are all null count as well. This matches how the sink counts visited
// rows, so the two can be compared for progress.
StoreResult<std::uint64_t> count_export_rows(TrendLogStore& store,
                                             std::span<const std::string> columns,
                                             std::string_view start, std::string_view end) {
  auto bounds = export_bounds(start, end);
  if (!bounds) return Err(std::move(bounds).error());
  std::uint64_t total = 0;
  for (const auto& table : store.tables()) {
    if (!holds_any(table, columns)) continue;
    auto query =
        store.prepare_cached("SELECT COUNT(*) FROM " + quote_sql_identifier(table.table_name) +
                             " WHERE " + window_condition());
    if (!query) return Err(std::move(query).error());
    const SqlValue parameters[] = {bounds->start_ms, bounds->end_ms};
    auto count = query_single_row(**query, parameters,
                                  [](const Statement& row) { return read_integer(row, 0); });
    if (!count) return Err(std::move(count).error());
    if (*count && **count > 0) total += static_cast<std::uint64_t>(**count);
  }
  return total;
}

// Gives the column's last value from before the window when its first value inside comes late.
// With a start of 10:00:00, a first value at 10:00:00.800 is near enough and gives none, while one
// at 10:05:00 leads to the lookup. A column with no value inside the window gives none too.
StoreResult<std::optional<double>> query_export_backfill(TrendLogStore& store,
                                                         std::string_view column,
                                                         std::string_view start,
                                                         std::string_view end) {
  auto bounds = export_bounds(start, end);
  if (!bounds) return Err(std::move(bounds).error());
  std::optional<std::int64_t> first;
  const std::string quoted = quote_sql_identifier(column);
  for (const auto& table : store.tables()) {
    if (!table.has_column(column)) continue;
    auto query = store.prepare_cached("SELECT " + k_quoted_ms + " FROM " +
                                      quote_sql_identifier(table.table_name) + " WHERE " +
                                      window_condition() + " AND " + quoted +
                                      " IS NOT NULL ORDER BY " + k_quoted_ms + " ASC LIMIT 1");
    if (!query) return Err(std::move(query).error());
    const SqlValue parameters[] = {bounds->start_ms, bounds->end_ms};
    auto instant = query_single_row(**query, parameters,
                                    [](const Statement& row) { return read_integer(row, 0); });
    if (!instant) return Err(std::move(instant).error());
    // Each table offers its own earliest instant; the smallest of them counts.
    if (*instant && (!first || **instant < *first)) first = **instant;
  }
  if (!first) return std::optional<double>();
  std::int64_t after = 0;
  // A difference too large for 64 bits is certainly not near, so the largest value stands in for
  // it.
  if (__builtin_sub_overflow(*first, bounds->start_ms, &after))
    after = std::numeric_limits<std::int64_t>::max();
  if (after <= k_near_ms && after >= -k_near_ms) return std::optional<double>();
  auto before = query_point_before_window(store, column, start);
  if (!before) return Err(std::move(before).error());
  if (!*before) return std::optional<double>();
  return std::optional<double>((*before)->value);
}

// Expects the milliseconds in column 0, the timestamp text in column 1 and the values from column
// 2 on, in the order of the indexes. With indexes {0, 3}, columns 2 and 3 become the values for
// places 0 and 3. An empty result means the query has ended.
StoreResult<std::optional<ExportRow>> read_export_row(Statement& statement,
                                                      std::span<const std::size_t> indexes) {
  auto stepped = statement.step();
  if (!stepped) return store_failure(std::move(stepped).error());
  if (*stepped == StepResult::done) return std::optional<ExportRow>();
  ExportRow row;
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    const int column = static_cast<int>(i) + 2;
    if (column >= statement.column_count())
      return Err(StoreError{StoreErrorKind::column_index,
                            "Invalid column index " + std::to_string(column)});
    // Nulls are left out, so a row can come back with a timestamp and no values.
    if (statement.column_type(column) == ColumnType::null) continue;
    auto value = read_real(statement, column);
    if (!value) return Err(std::move(value).error());
    row.values.emplace_back(indexes[i], *value);
  }
  auto timestamp_ms = read_integer(statement, 0);
  if (!timestamp_ms) return Err(std::move(timestamp_ms).error());
  auto timestamp = read_text(statement, 1);
  if (!timestamp) return Err(std::move(timestamp).error());
  row.timestamp_ms = *timestamp_ms;
  row.timestamp = std::move(timestamp).value();
  return std::optional<ExportRow>(std::move(row));
}

// Leaves the last row pending in the sink on success; the caller must write it.
Status write_trend_export_rows(TrendLogStore& store, std::string_view start, std::string_view end,
                               ExportSink& sink) {
  auto bounds = export_bounds(start, end);
  if (!bounds) return Err(std::move(bounds).error().message);

  std::vector<ExportStream> streams;
  for (const auto& table : store.tables()) {
    if (!holds_any(table, sink.columns)) continue;
    std::string sql = "SELECT " + k_quoted_ms + ", " + k_quoted_text;
    std::vector<std::size_t> indexes;
    for (std::size_t i = 0; i < sink.columns.size(); ++i) {
      if (!table.has_column(sink.columns[i])) continue;
      sql += ", " + quote_sql_identifier(sink.columns[i]);
      // Recorded in the same order as the columns are added to the query, which read_export_row
      // depends on.
      indexes.push_back(i);
    }
    sql += " FROM " + quote_sql_identifier(table.table_name) + " WHERE " + window_condition() +
           " ORDER BY " + k_quoted_ms + " ASC";
    auto statement = store.prepare_cached(sql);
    if (!statement) return Err(std::move(statement).error().message);
    streams.push_back(ExportStream{std::move(statement).value(), std::move(indexes), {}});
  }
  for (auto& stream : streams) {
    if (auto bound = stream.statement->bind_int64(1, bounds->start_ms); !bound)
      return Err(std::move(bound).error().message);
    if (auto bound = stream.statement->bind_int64(2, bounds->end_ms); !bound)
      return Err(std::move(bound).error().message);
  }
  // Every stream needs its first row loaded before the merge can compare them. A table without
  // rows in the window stays empty and takes no part.
  for (auto& stream : streams) {
    auto row = read_export_row(*stream.statement, stream.indexes);
    if (!row) return Err("Failed to read trend data: " + row.error().message);
    stream.current = std::move(row).value();
  }

  for (;;) {
    ExportStream* next = nullptr;
    for (auto& stream : streams) {
      // The strict comparison keeps table order at equal instants, so when two tables share a
      // column and a timestamp text, the later table's value replaces the earlier one.
      if (stream.current &&
          (next == nullptr || stream.current->timestamp_ms < next->current->timestamp_ms))
        next = &stream;
    }
    if (next == nullptr) return {};
    ExportRow row = std::move(*next->current);
    next->current.reset();
    // Asked once per row, before the row is counted or written.
    if (sink.cancel_requested && sink.cancel_requested()) return Err("Export canceled");

    // Counted before the filters below, since the total includes the rows they drop.
    ++sink.visited;
    if (sink.total != 0) {
      const std::uint8_t percent = percent_of(sink.visited, sink.total);
      // Reports only when the whole percent changes: 10000 rows give about 101 calls. The flag
      // lets a first value of 0 through.
      if (!sink.percent_reported || sink.percent != percent) {
        sink.percent_reported = true;
        sink.percent = percent;
        if (sink.on_progress) sink.on_progress(sink.visited, sink.total);
      }
    }

    // A row without values must neither create the file nor start a record.
    if (!row.values.empty() && passes_date_filter(sink, row.timestamp)) {
      if (!sink.file) {
        auto created = create_trend_export_file(sink.output_path, sink.columns);
        if (!created) return Err(std::move(created).error());
        sink.file.emplace(std::move(created).value());
      }
      // Has to come before the cells change, because the previous record is written from these
      // same cells.
      if (auto flushed = flush_pending_row(sink.pending, row.timestamp, sink.file->writer());
          !flushed)
        return flushed;
      for (const auto& [index, value] : row.values) {
        sink.pending.present[index] = true;
        sink.pending.cells[index].clear();
        format_csv_value(sink.pending.cells[index], value);
      }
    }

    // Only the stream just used is advanced; the others still hold their unmerged rows.
    auto following = read_export_row(*next->statement, next->indexes);
    if (!following) return Err("Failed to read trend data: " + following.error().message);
    next->current = std::move(following).value();
  }
}

// Runs the lookups and the count before streaming, so that a failure in them returns before any
// file is created. An error or a cancel later on returns without publishing.
Result<std::uint64_t> export_file_trend_csv_rows(TrendLogStore& store,
                                                 const TrendCsvExport& request) {
  std::vector<std::optional<double>> backfill;
  for (const auto& column : request.columns) {
    auto value = query_export_backfill(store, column, request.start, request.end);
    if (!value) return Err("Failed to query export backfill: " + value.error().message);
    backfill.push_back(*value);
  }
  auto total = count_export_rows(store, request.columns, request.start, request.end);
  if (!total) return Err("Failed to count export rows: " + total.error().message);

  ExportSink sink(request.columns, request.output_path, request.forward_fill);
  sink.cancel_requested = request.cancel_requested;
  sink.on_progress = request.on_progress;
  sink.date_filter = request.date_filter;
  sink.total = *total;

  const bool has_backfill = std::any_of(backfill.begin(), backfill.end(),
                                        [](const auto& value) { return value.has_value(); });
  const std::string start_day = request.start.substr(0, 10);
  // The backfill row carries the start's timestamp, so it must pass the date filter by the start's
  // day, just as a streamed row does.
  if (has_backfill && (!request.date_filter || request.date_filter->contains(start_day))) {
    auto created = create_trend_export_file(request.output_path, request.columns);
    if (!created) return Err(std::move(created).error());
    sink.file.emplace(std::move(created).value());
    // Left pending and not written, so a streamed row with exactly this timestamp text joins it,
    // and its values replace the backfilled ones.
    sink.pending.key = request.start;
    for (std::size_t i = 0; i < backfill.size(); ++i) {
      if (!backfill[i]) continue;
      sink.pending.present[i] = true;
      format_csv_value(sink.pending.cells[i], *backfill[i]);
    }
  }
  // Announces the start with a total of at least 1, which spares the callback a division by zero.
  if (request.on_progress) request.on_progress(0, std::max<std::uint64_t>(*total, 1));

  if (auto streamed = write_trend_export_rows(store, request.start, request.end, sink); !streamed)
    return Err(streamed.error());
  if (!sink.file) return std::uint64_t{0};
  // Writes the row that streaming left pending; after publishing it would be too late.
  if (auto last = write_pending_row(sink.pending, sink.file->writer()); !last)
    return Err(last.error());
  if (auto published = sink.file->publish(nullptr); !published) return Err(published.error());
  // Counts data records without the header; rows joined under one timestamp count once.
  return sink.pending.records_written;
}

}  // namespace corvane::trend
