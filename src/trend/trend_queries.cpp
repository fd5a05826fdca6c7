/*
 * Builds SQL text from the store's catalogue of imported tables, runs it through the store's
 * prepared statements and turns the rows into points, dates, counts and flags. Most queries write
 * one SELECT per table, join them with UNION ALL and let SQLite sort or aggregate the whole. A
 * graph series first parses its window, picks the tables that have the column and fetches the last
 * point before the window. It then reads the window either in one joined query or, over the point
 * budget, row by row into a `GraphReduction`. Errors from the store are passed up as they come,
 * and having no table to read gives an empty answer before any SQL is built.
 */
#include "trend/trend_queries.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <unordered_map>

#include "trend/csv_timestamp.hpp"
#include "trend/graph_reduction.hpp"

namespace corvane::trend {
namespace {

struct Window {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};

// Shared by the graph window and the look-behind query, so both put the start at the same
// millisecond and fail with the same text.
StoreResult<std::int64_t> graph_start_ms(std::string_view start) {
  auto ms = parse_csv_timestamp(start, start);
  if (!ms) return Err(invalid_input_error("Invalid graph start timestamp"));
  return *ms;
}

// An end before the start is not refused: the range condition then matches no row and the series
// stays empty.
StoreResult<Window> graph_window(std::string_view start, std::string_view end) {
  auto start_ms = graph_start_ms(start);
  if (!start_ms) return Err(std::move(start_ms).error());
  auto end_ms = parse_csv_timestamp(end, end);
  if (!end_ms) return Err(invalid_input_error("Invalid graph end timestamp"));
  return Window{*start_ms, *end_ms};
}

// The pointers lead into the store's own catalogue, so they hold only while that catalogue stays
// unchanged. A table's position in this list is also the index that `reduced_points` stores in its
// candidates.
std::vector<const ImportedTable*> tables_with(const TrendLogStore& store, std::string_view column) {
  std::vector<const ImportedTable*> matching;
  for (const auto& table : store.tables()) {
    if (table.has_column(column)) matching.push_back(&table);
  }
  return matching;
}

// One table's rows of a column as (timestamp, column_name, value, timestamp_ms), under
// `condition` (SQL text in which the quoted column is the last operand).
std::string point_select(const ImportedTable& table, std::string_view column,
                         const std::string& condition) {
  // SQL cannot bind a table or column name as a parameter, so names enter the text through the
  // quoting helpers. The column name appears in two roles: as an identifier it reads the cell, as
  // a literal it labels each row.
  const std::string quoted = quote_sql_identifier(column);
  return "SELECT " + k_quoted_text + " AS timestamp, " + quote_sql_literal(column) +
         " AS column_name, " + quoted + " AS value, " + k_quoted_ms + " AS timestamp_ms FROM " +
         quote_sql_identifier(table.table_name) + " WHERE " + condition + " AND " + quoted +
         " IS NOT NULL";
}

// An empty list gives an empty string, and "FROM ()" is not valid SQL, so each caller returns
// early when it has no table. UNION ALL keeps duplicates: a point stored in two tables comes out
// twice unless the caller merges it.
std::string union_all(const std::vector<std::string>& selects) {
  std::string joined;
  for (const auto& select : selects) {
    if (!joined.empty()) joined += " UNION ALL ";
    joined += select;
  }
  return joined;
}

// The rows must offer timestamp, value and timestamp_ms in that order, as both callers of
// `trend_point_from_row` in this namespace select them.
StoreResult<std::vector<TrendPoint>> read_points(TrendLogStore& store, const std::string& sql) {
  auto query = store.prepare_cached(sql);
  if (!query) return Err(std::move(query).error());
  return read_all_rows(**query, trend_point_from_row);
}

// Subtracts without signed overflow, which would be undefined behaviour. The difference can only
// overflow when the signs differ, so the sign of b tells the direction: 1 minus the smallest int64
// gives the maximum, -2 minus the largest int64 gives the minimum.
std::int64_t saturating_difference(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference))
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  return difference;
}

// Reads every point of the column in the window, table by table, into the buckets; then
// fetches the timestamp texts of the kept rows only.
StoreResult<std::vector<TrendPoint>> reduced_points(TrendLogStore& store,
                                                    const std::vector<const ImportedTable*>& tables,
                                                    std::string_view column, Window window,
                                                    std::uint64_t max_points) {
  // The reduction gets the same bounds as the WHERE clauses below, so each candidate it is handed
  // lies inside its window.
  GraphReduction reduction(window.start_ms, window.end_ms, max_points);
  const std::string quoted = quote_sql_identifier(column);
  for (std::size_t t = 0; t < tables.size(); ++t) {
    // The reads below go by position: 0 is the milliseconds, 1 the value, 2 the rowid. The
    // timestamp text is left out, so no string is built for rows that the reduction discards.
    const std::string sql = "SELECT " + k_quoted_ms + ", " + quoted + ", rowid FROM " +
                            quote_sql_identifier(tables[t]->table_name) + " WHERE " + k_quoted_ms +
                            " >= " + std::to_string(window.start_ms) + " AND " + k_quoted_ms +
                            " <= " + std::to_string(window.end_ms) + " AND " + quoted +
                            " IS NOT NULL";
    auto query = store.prepare_cached(sql);
    if (!query) return Err(std::move(query).error());
    Statement& rows = **query;
    for (;;) {
      auto stepped = rows.step();
      if (!stepped) return store_failure(std::move(stepped).error());
      if (*stepped == StepResult::done) break;
      auto timestamp_ms = read_integer(rows, 0);
      if (!timestamp_ms) return Err(std::move(timestamp_ms).error());
      auto value = read_real(rows, 1);
      if (!value) return Err(std::move(value).error());
      // A rowid is unique only within its table, so the table's index t travels with it; the two
      // together find the row again in the second pass.
      reduction.add(GraphReduction::Candidate{*value, *timestamp_ms, t, rows.column_int64(2)});
    }
  }

  std::vector<TrendPoint> points;
  const auto kept = reduction.kept();
  points.reserve(kept.size());
  for (const auto& candidate : kept) {
    // The rowid is bound rather than written into the text, so all kept rows of one table share
    // one SQL text and the cached statement can serve them again.
    const std::string sql = "SELECT " + k_quoted_text + " FROM " +
                            quote_sql_identifier(tables[candidate.table]->table_name) +
                            " WHERE rowid = ?1";
    auto lookup = store.prepare_cached(sql);
    if (!lookup) return Err(std::move(lookup).error());
    const SqlValue parameters[] = {candidate.rowid};
    auto text = query_single_row(**lookup, parameters,
                                 [](const Statement& row) { return read_text(row, 0); });
    if (!text) return Err(std::move(text).error());
    if (!*text) continue;  // the row went away meanwhile; a reader sees one snapshot
    points.push_back(TrendPoint{std::move(**text), candidate.value, candidate.timestamp_ms});
  }
  // Equal points of different tables are one point.
  std::sort(points.begin(), points.end(), [](const TrendPoint& a, const TrendPoint& b) {
    // The kept points come from several tables and need a common order. Comparing all three fields
    // also puts equal points next to each other, which `std::unique` below relies on because it
    // compares neighbours only.
    if (a.timestamp_ms != b.timestamp_ms) return a.timestamp_ms < b.timestamp_ms;
    if (a.value != b.value) return a.value < b.value;
    return a.timestamp < b.timestamp;
  });
  points.erase(std::unique(points.begin(), points.end(),
                           [](const TrendPoint& a, const TrendPoint& b) {
                             // Must test the same three fields as the sort. Two tables that both
                             // hold value 5 at 1000 ms with the same text leave one point; if the
                             // texts differ, both stay.
                             return a.timestamp_ms == b.timestamp_ms && a.value == b.value &&
                                    a.timestamp == b.timestamp;
                           }),
               points.end());
  return points;
}

}  // namespace

// The window is parsed before the tables are looked up, so a bad bound is an error even for a
// column that no table has. An unknown column itself is not an error and gives an empty series.
StoreResult<ColumnSeries> query_graph_series(TrendLogStore& store, std::string_view column,
                                             std::string_view start, std::string_view end,
                                             std::optional<std::uint64_t> max_points) {
  auto window = graph_window(start, end);
  if (!window) return Err(std::move(window).error());
  const auto tables = tables_with(store, column);
  ColumnSeries series;
  if (tables.empty()) return series;

  auto before = query_point_before_window(store, column, start);
  if (!before) return Err(std::move(before).error());

  // Counts the whole tables, not the window, and takes a negative stored count as 0. With 10000
  // stored rows and a maximum of 500 the reduction therefore runs even if the window holds 50
  // points.
  for (const auto* table : tables)
    series.original_count +=
        static_cast<std::uint64_t>(std::max<std::int64_t>(table->row_count, 0));
  // A maximum below 3 is ignored and the full series comes back, as it does when no maximum is
  // given or the count does not exceed it.
  series.downsampled = max_points && *max_points >= 3 && series.original_count > *max_points;

  // The empty vector only gives the variable a value to start from; one of the two branches
  // replaces it.
  StoreResult<std::vector<TrendPoint>> points = std::vector<TrendPoint>();
  if (series.downsampled) {
    points = reduced_points(store, tables, column, *window, *max_points);
  } else {
    // The bounds are parsed integers, so they can stand in the SQL text without quoting.
    const std::string condition = k_quoted_ms + " >= " + std::to_string(window->start_ms) +
                                  " AND " + k_quoted_ms + " <= " + std::to_string(window->end_ms);
    std::vector<std::string> selects;
    for (const auto* table : tables) selects.push_back(point_select(*table, column, condition));
    // The sort belongs to the outer SELECT because the points of several tables interleave. The
    // outer list also drops column_name and leaves the three fields the row reader takes.
    points = read_points(store, "SELECT timestamp, value, timestamp_ms FROM (" +
                                    union_all(selects) + ") ORDER BY timestamp_ms ASC");
  }
  if (!points) return Err(std::move(points).error());
  series.data = std::move(points).value();

  constexpr std::int64_t k_near_ms = 1000;
  if (*before && !series.data.empty()) {
    // Example with a start of 10000 ms: a first point at 10800 has a gap of 800 and nothing is
    // added; one at 12000 has a gap of 2000, so the earlier value is placed at 10000. A window
    // without points gets no carried value. The insertion follows the reduction, so this point is
    // not weighed against the maximum.
    const std::int64_t gap =
        saturating_difference(series.data.front().timestamp_ms, window->start_ms);
    if (gap > k_near_ms || gap < -k_near_ms)
      series.data.insert(series.data.begin(),
                         TrendPoint{std::string(start), (*before)->value, window->start_ms});
  }
  return series;
}

// The columns are queried one after another, and an error discards the series already read. With
// no columns the bounds are not even parsed, so the answer is an empty map whatever the texts say.
StoreResult<std::map<std::string, ColumnSeries>> query_graph_batch(
    TrendLogStore& store, std::span<const std::string> columns, std::string_view start,
    std::string_view end, std::optional<std::uint64_t> max_points) {
  std::map<std::string, ColumnSeries> batch;
  for (const auto& column : columns) {
    auto series = query_graph_series(store, column, start, end, max_points);
    if (!series) return Err(std::move(series).error());
    // A repeated name is queried again and its new result overwrites the earlier one.
    batch[column] = std::move(series).value();
  }
  return batch;
}

StoreResult<std::optional<TrendPoint>> query_point_before_window(TrendLogStore& store,
                                                                 std::string_view column,
                                                                 std::string_view start) {
  auto start_ms = graph_start_ms(start);
  if (!start_ms) return Err(std::move(start_ms).error());
  const auto tables = tables_with(store, column);
  if (tables.empty()) return std::optional<TrendPoint>();
  // Strictly less, where the window uses >=, so a point exactly at the start belongs to the window
  // and is not carried in as well.
  const std::string condition = k_quoted_ms + " < " + std::to_string(*start_ms);
  std::vector<std::string> selects;
  for (const auto* table : tables) selects.push_back(point_select(*table, column, condition));
  auto query = store.prepare_cached("SELECT timestamp, value, timestamp_ms FROM (" +
                                    union_all(selects) + ") ORDER BY timestamp_ms DESC LIMIT 1");
  if (!query) return Err(std::move(query).error());
  // Without an earlier row the optional stays empty; that is a normal answer, not an error.
  return query_single_row(**query, {}, trend_point_from_row);
}

StoreResult<std::optional<std::pair<std::string, std::string>>> query_trend_time_range(
    TrendLogStore& store) {
  using Range = std::optional<std::pair<std::string, std::string>>;
  if (store.tables().empty()) return Range();
  std::vector<std::string> selects;
  for (const auto& table : store.tables())
    selects.push_back("SELECT " + k_quoted_text + " AS timestamp FROM " +
                      quote_sql_identifier(table.table_name) + " WHERE " + k_quoted_text +
                      " IS NOT NULL");
  // MIN and MAX compare the timestamp texts, not the milliseconds. Text order follows time when
  // the texts share one year-first layout, as "2024-01-09" sorts before "2024-01-10".
  auto query = store.prepare_cached("SELECT MIN(timestamp), MAX(timestamp) FROM (" +
                                    union_all(selects) + ")");
  if (!query) return Err(std::move(query).error());
  auto range = query_single_row(**query, {}, time_range_from_row);
  if (!range) return Err(std::move(range).error());
  // Two kinds of nothing meet here, no row at all and a row without a range; both are returned as
  // an empty range.
  return range->value_or(Range());
}

// The first ten characters are the day: "2024-03-05 10:20:30" gives "2024-03-05". Shorter texts
// and NULL fail the length test. The inner DISTINCT thins out each table, the outer one merges
// days that several tables share.
StoreResult<std::vector<std::string>> list_trend_dates(TrendLogStore& store) {
  if (store.tables().empty()) return std::vector<std::string>();
  std::vector<std::string> selects;
  for (const auto& table : store.tables())
    selects.push_back("SELECT DISTINCT substr(" + k_quoted_text + ", 1, 10) AS date FROM " +
                      quote_sql_identifier(table.table_name) + " WHERE length(" + k_quoted_text +
                      ") >= 10");
  auto query = store.prepare_cached("SELECT DISTINCT date FROM (" + union_all(selects) +
                                    ") WHERE date IS NOT NULL ORDER BY date ASC");
  if (!query) return Err(std::move(query).error());
  return read_all_rows(**query, [](const Statement& row) { return read_text(row, 0); });
}

// LAG pairs each instant with the one before it in the merged order of all tables, so a hole in
// one table that another table fills is no gap. Instants 0, 1000 and 8000 have steps of 1000 and
// 7000: a limit of 5000 gives true, a limit of 7000 gives false. The first instant has no
// predecessor and is passed over.
StoreResult<bool> has_large_gap(TrendLogStore& store, std::int64_t max_gap_ms) {
  if (store.tables().empty()) return false;
  std::vector<std::string> selects;
  for (const auto& table : store.tables())
    selects.push_back("SELECT " + k_quoted_ms + " AS timestamp_ms FROM " +
                      quote_sql_identifier(table.table_name));
  auto query = store.prepare_cached(
      "WITH ordered_timestamps AS (SELECT timestamp_ms, LAG(timestamp_ms) OVER (ORDER BY "
      "timestamp_ms) AS previous_timestamp_ms FROM (" +
      union_all(selects) +
      ") AS all_timestamps) SELECT EXISTS (SELECT 1 FROM ordered_timestamps WHERE "
      "previous_timestamp_ms IS NOT NULL AND timestamp_ms - previous_timestamp_ms > ?1 LIMIT 1)");
  if (!query) return Err(std::move(query).error());
  const SqlValue parameters[] = {max_gap_ms};
  auto found = query_single_row(**query, parameters,
                                [](const Statement& row) { return read_integer(row, 0); });
  if (!found) return Err(std::move(found).error());
  // SELECT EXISTS yields one row holding 0 or 1, so a missing row is reported as an error rather
  // than read as "no gap".
  if (!*found) return Err(StoreError{StoreErrorKind::no_rows, "Query returned no rows"});
  return **found != 0;
}

// Counts all columns of a table in one statement. COUNT of a column skips NULL, so the result is
// the number of stored values, not of rows.
StoreResult<std::vector<records::TrendColumnInfo>> list_trend_columns(TrendLogStore& store) {
  std::map<std::string, std::int64_t> totals;
  for (const auto& table : store.tables()) {
    // Without columns the SELECT list would be empty and the statement invalid.
    if (table.columns.empty()) continue;
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += "COUNT(" + quote_sql_identifier(table.columns[i]) + ")";
    }
    sql += " FROM " + quote_sql_identifier(table.table_name);
    auto query = store.prepare_cached(sql);
    if (!query) return Err(std::move(query).error());
    const std::size_t count = table.columns.size();
    // The reader needs the number of result columns. They come in the order of `table.columns`,
    // which lets the loop below match counts to names by index.
    auto counts = query_single_row(
        **query, {}, [count](const Statement& row) { return column_counts_from_row(row, count); });
    if (!counts) return Err(std::move(counts).error());
    if (!*counts) return Err(StoreError{StoreErrorKind::no_rows, "Query returned no rows"});
    for (std::size_t i = 0; i < count; ++i) {
      // Testing before the [] access matters, because the access alone would create an entry. A
      // column that is NULL throughout thus stays out of the list, while counts of 3 and 0 in two
      // tables give 3.
      if ((**counts)[i] > 0) totals[table.columns[i]] += (**counts)[i];
    }
  }
  std::vector<records::TrendColumnInfo> columns;
  columns.reserve(totals.size());
  for (auto& [name, total] : totals) columns.push_back({name, total});
  return columns;
}

// The suffix is appended to the full name, as in "x.db-wal". SQLite keeps the two side files only
// in some modes, so a missing one is normal. Sizes are capped before the cast and the sum stops at
// the int64 maximum instead of wrapping.
std::int64_t trend_db_size(const std::filesystem::path& path) {
  std::int64_t total = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path.string() + suffix, error);
    if (error) continue;
    const auto add = static_cast<std::int64_t>(
        std::min<std::uintmax_t>(size, std::numeric_limits<std::int64_t>::max()));
    if (__builtin_add_overflow(total, add, &total))
      total = std::numeric_limits<std::int64_t>::max();
  }
  return total;
}

}  // namespace corvane::trend
