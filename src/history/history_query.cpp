/*
 * Answers one history page on a connection of its own. query_history first builds the overlay
 * tables from the request's alarms and settles the order, then checks the cursor against the
 * generation and the query's identity. After that it counts the matches, reads the page, and
 * collects dates, export days and analytics. The same filter text and values serve the count and
 * the page, and the cursor condition is added only for the page. Between the larger steps it looks
 * at the handle's cancel flag.
 */
#include "history/history_query.hpp"

#include <fmt/format.h>

#include "history/history_analytics.hpp"
#include "history/history_db.hpp"
#include "history/history_order.hpp"
#include "history/history_rules.hpp"
#include "history/history_sql.hpp"
#include "history/history_text.hpp"

namespace corvane::history {
namespace {

using records::SqlCursorKey;

// UNION ALL matches columns by position, so the overlay table must have the columns of
// logical_rows in the same order. Duplicates are kept.
constexpr std::string_view k_rows_with_overlay =
    "WITH rows AS (SELECT * FROM logical_rows UNION ALL SELECT * FROM overlay)";
constexpr std::string_view k_stored_rows = "WITH rows AS (SELECT * FROM logical_rows)";

// The keyset condition after the cursor's row, in the page's order.
Result<std::string> keyset_condition(const HistoryOrder& order,
                                     const records::HistoryCursor& cursor, SqlValues& values) {
  // Ascending pages continue with greater keys, descending ones with smaller keys.
  const char* less_or_more = order.ascending ? ">" : "<";
  const auto mismatch = [] { return Err(std::string("History cursor sort does not match query")); };
  // The type held in the key tells which sort the cursor came from; a key of another sort is
  // refused, since its value could not be compared with this column.
  if (const auto* ts = std::get_if<std::int64_t>(&cursor.key.value)) {
    if (order.column != k_time_column) return mismatch();
    values.insert(values.end(), {*ts, cursor.row_id});
    // Row values compare left to right. Descending after (1000, "b"), the row (1000, "a") follows
    // and (1000, "c") does not, so rows sharing a timestamp are neither repeated nor skipped.
    return fmt::format(" AND (ts_ms,row_id) {} (?,?)", less_or_more);
  }
  if (const auto* name = std::get_if<std::string>(&cursor.key.value)) {
    if (order.column != k_sort_name_column) return mismatch();
    values.insert(values.end(), {*name, cursor.row_id});
    return fmt::format(" AND (sort_name,row_id) {} (?,?)", less_or_more);
  }
  const auto& alarm = std::get<SqlCursorKey::AlarmName>(cursor.key.value);
  if (order.column != k_alarm_name_column) return mismatch();
  // Five values for five placeholders, in their order in the text below; name and timestamp are
  // each used twice. One row-value comparison cannot serve here because ts_ms may run against the
  // page's direction. Ascending after ("Pump", 500, "r2"), another "Pump" at 400 follows, one at
  // 600 does not, and one at 500 needs a row_id above "r2".
  values.insert(values.end(),
                {alarm.name, alarm.name, alarm.timestamp, alarm.timestamp, cursor.row_id});
  // Names in the page's direction, then ts_ms always newest first, then row_id.
  return fmt::format(
      " AND (name COLLATE history_alarm_name {0} ? OR (name COLLATE history_alarm_name = ? AND "
      "(ts_ms < ? OR (ts_ms = ? AND row_id {0} ?))))",
      less_or_more);
}

// The column numbers follow the page's SELECT list: 0 data, 1 the sort column, 2 row_id, 3 ts_ms.
// Changing that list means changing these too.
SqlCursorKey key_of_row(const HistoryOrder& order, const Statement& row) {
  if (order.column == k_time_column) return {row.column_int64(1)};
  if (order.column == k_sort_name_column) return {row.column_text(1)};
  return {SqlCursorKey::AlarmName{row.column_text(1), row.column_int64(3)}};
}

// Collects the first column of each result row; the SQL must have no placeholders.
Result<std::vector<std::string>> read_texts(Database& connection, std::string_view sql) {
  auto statement = prepare_bound(connection, sql, {});
  if (!statement) return Err(statement.error());
  std::vector<std::string> texts;
  for (;;) {
    auto step = statement->step();
    if (!step) return Err(history_sqlite_error(step.error()));
    if (*step == StepResult::done) break;
    texts.push_back(statement->column_text(0));
  }
  return texts;
}

}  // namespace

Result<records::HistoryCursor> read_history_cursor(std::string_view text) {
  const auto invalid = [] { return Err(std::string("Invalid history cursor")); };
  // The size is checked before parsing, so an oversized text costs no parse.
  if (text.size() > k_max_cursor_text) return invalid();
  // Exactly the members this console writes: a cursor with anything else was not made here.
  const auto parsed = parse_one_json_value(text);
  // Four members in total plus the presence of each of the four names below leaves no room for an
  // extra one.
  if (!parsed || !parsed->is_object() || parsed->size() != 4) return invalid();
  for (const char* member : {"generation", "identity", "key", "rowId"}) {
    if (!parsed->contains(member)) return invalid();
  }
  return records::decode_history_cursor(text);
}

Result<records::HistoryPage> query_history(const HistoryDatabase& database,
                                           const records::HistoryQuery& request,
                                           const std::shared_ptr<HistoryQueryHandle>& handle) {
  auto opened = open_history_connection(database);
  if (!opened) return Err(opened.error());
  Database& connection = opened->db;
  // Detached before the connection closes (declared after it, so destroyed first).
  auto attached = attach_history_query(handle, connection);
  if (!attached) return Err(attached.error());

  // A cancel between two statements stops the query as one during a statement does.
  const std::atomic<bool>* stop = handle ? &handle->canceled : nullptr;
  // Without a handle there is no flag, and the query runs to its end.
  const auto stopped = [stop] { return stop != nullptr && stop->load(); };
  const auto interrupted = [] { return Err(std::string(k_query_interrupted)); };

  // The overlay has to exist before the count, page and dates statements, which all name it.
  if (auto built = build_analytics_overlay(connection, request.additional_alarms,
                                           OverlayTable::overlay, stop);
      !built)
    return Err(built.error());
  if (auto built = build_analytics_overlay(connection, request.analytics_alarms,
                                           OverlayTable::analytics_overlay, stop);
      !built)
    return Err(built.error());

  // For alarm names this also registers the collation on the connection, which the page statement
  // needs when it is prepared.
  auto order = history_order_sql(connection, database.kind(), request.sort, request.direction,
                                 request.locale);
  if (!order) return Err(order.error());
  const std::string identity = records::history_query_identity(request);

  std::optional<records::HistoryCursor> cursor;
  if (request.cursor) {
    auto decoded = read_history_cursor(*request.cursor);
    if (!decoded) return Err(decoded.error());
    // A cursor marks a position within one result set. After a new generation or a changed query,
    // that position would point into different rows.
    if (decoded->generation != database.generation() || decoded->identity != identity)
      return Err(std::string("History cursor belongs to another generation or filter"));
    cursor = std::move(*decoded);
  }

  const HistoryFilterSql filter = history_filter_sql(request.filter);
  const SqlValues filter_params = filter_values(filter);
  records::HistoryPage page;
  page.generation = database.generation();

  if (stopped()) return interrupted();
  // Counted without the cursor condition, so the total covers the whole result and not just what
  // remains after the cursor.
  auto total = query_count(
      connection,
      fmt::format("{} SELECT COUNT(*) FROM rows WHERE {}", k_rows_with_overlay, filter.where_sql),
      filter_params);
  if (!total) return Err(total.error());
  page.total_count = *total;
  const std::uint64_t matching = static_cast<std::uint64_t>(std::max<std::int64_t>(*total, 0));
  // With 250 matches the last page is 249 / 100 = 2, with 200 it is 1. No matches give page 0,
  // kept apart because 0 - 1 would wrap around. A request for page 9 of 250 matches is answered
  // with page 2.
  const std::uint64_t last_page = matching == 0 ? 0 : (matching - 1) / k_history_page_size;
  page.page = std::min(request.page, last_page);

  std::string where = filter.where_sql;
  SqlValues values = filter_params;
  // Values must be appended in placeholder order: filter, cursor, limit, offset.
  if (cursor) {
    auto condition = keyset_condition(*order, *cursor, values);
    if (!condition) return Err(condition.error());
    where += *condition;
  }
  values.emplace_back(static_cast<std::int64_t>(k_history_page_size));
  // The cursor condition already starts after the previous row, so an offset as well would skip
  // rows. The page number then only serves the answer and the next-cursor test.
  values.emplace_back(cursor ? std::int64_t{0}
                             : static_cast<std::int64_t>(page.page * k_history_page_size));
  // row_id comes last in every order and makes it total, which the cursor depends on. Ascending
  // alarm names sort by name ASC, ts_ms DESC, row_id ASC, the same order keyset_condition
  // continues.
  const std::string page_sql = fmt::format(
      "{} SELECT data,{},row_id,ts_ms FROM rows WHERE {} ORDER BY {} {},{}row_id {} LIMIT ? "
      "OFFSET ?",
      k_rows_with_overlay, order->column, where, order->column, order->direction_word(),
      order->tie_break(), order->direction_word());
  if (stopped()) return interrupted();
  auto rows = prepare_bound(connection, page_sql, values);
  if (!rows) return Err(rows.error());
  page.rows.reserve(k_history_page_size);
  std::optional<records::HistoryCursor> last_row;
  for (;;) {
    auto step = rows->step();
    if (!step) return Err(history_sqlite_error(step.error()));
    if (*step == StepResult::done) break;
    auto data = parse_one_json_value(rows->column_text(0));
    if (!data) return Err(history_json_error("stored row data is not JSON"));
    page.rows.push_back(redact_sensitive(*data));
    // Overwritten for each row, so the loop leaves the page's last row.
    last_row = records::HistoryCursor{database.generation(), identity, key_of_row(*order, *rows),
                                      rows->column_text(2)};
  }
  // With 250 matches, page 1 ends at 200 and gets a cursor; page 2 would end at 300 and gets none.
  if (page.page * k_history_page_size + k_history_page_size < matching && last_row)
    page.next_cursor = records::encode_history_cursor(*last_row);

  if (stopped()) return interrupted();
  // The dates cover all rows, whatever the filter; UNION merges days that occur in both columns.
  auto dates = read_texts(connection, fmt::format("{} SELECT DISTINCT day FROM (\n"
                                                  "                 SELECT export_day day FROM "
                                                  "rows UNION SELECT filter_day day FROM rows)\n"
                                                  "                 WHERE day!='' ORDER BY day",
                                                  k_rows_with_overlay));
  if (!dates) return Err(dates.error());
  page.dates = std::move(*dates);

  // Export days: stored rows only; the audit view keeps its text filters.
  records::HistoryFilter day_filter;
  // Only the day bounds are dropped for audit, so days outside the chosen range are still offered.
  if (database.kind() == "audit") {
    day_filter = request.filter;
    day_filter.start_day.reset();
    day_filter.end_day.reset();
  }
  const HistoryFilterSql days_sql = history_filter_sql(day_filter);
  auto export_days = history_label_counts(connection, k_stored_rows, "export_day",
                                          "(" + days_sql.where_sql + ") AND export_day!=''",
                                          filter_values(days_sql), std::nullopt);
  if (!export_days) return Err(export_days.error());
  page.export_days = std::move(*export_days);

  // Alarm analytics ignore the search text and restarts.
  records::HistoryFilter analytics_filter = request.filter;
  if (database.kind() == "alarm") analytics_filter.search.clear();
  const HistoryFilterSql analytics_sql = history_filter_sql(analytics_filter);
  const std::string analytics_where = database.kind() == "alarm"
                                          ? "(" + analytics_sql.where_sql + ") AND restart=0"
                                          : analytics_sql.where_sql;
  if (stopped()) return interrupted();
  auto aggregates = history_analytics(connection, analytics_where, filter_values(analytics_sql));
  if (!aggregates) return Err(aggregates.error());
  page.aggregates = std::move(*aggregates);
  return page;
}

}  // namespace corvane::history
