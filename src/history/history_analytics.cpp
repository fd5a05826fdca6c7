/*
 * Puts alarm objects into temporary tables shaped like logical_rows and counts history rows in
 * SQL. history_analytics joins the filtered stored rows and the analytics_overlay rows in one WITH
 * text, then runs the total, the hour counts and the label lists over it. history_label_counts
 * builds each label list and can also count logical_rows directly. The WITH text names
 * analytics_overlay, so that table must exist on the same connection before history_analytics
 * runs, even if it is empty.
 */
#include "history/history_analytics.hpp"

#include <limits>

#include <fmt/format.h>

#include "history/history_rules.hpp"
#include "history/history_text.hpp"
#include "history/history_values.hpp"
#include "history/unicode_text.hpp"

namespace corvane::history {
namespace {

std::string_view table_name(OverlayTable table) {
  return table == OverlayTable::overlay ? "overlay" : "analytics_overlay";
}

// SQLite integers are signed, so an unsigned id above the signed maximum becomes 0:
// 9223372036854775807 is kept, 9223372036854775808 is not. The unsigned test comes first because
// is_number_integer also holds for unsigned values. A null, text or fractional id gives 0 as well.
std::int64_t alarm_id_or_zero(const nlohmann::json& id) {
  if (id.is_number_unsigned()) {
    const auto value = id.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
    return static_cast<std::int64_t>(value);
  }
  if (id.is_number_integer()) return id.get<std::int64_t>();
  return 0;
}

}  // namespace

nlohmann::json overlay_row_object(const nlohmann::json& alarm) {
  // The id hashes the alarm's whole JSON text, so a change in any member gives another row id.
  const std::string row_id = "moved:" + sha256_hex(compact_json(alarm));
  return {{"kind", "alarm"},
          {"rowId", row_id},
          {"id", member_or_null(alarm, "id")},
          {"name", json_text_or_empty(alarm, "name")},
          {"level", json_text_or_empty(alarm, "level")},
          {"description", json_text_or_empty(alarm, "displayString")},
          {"topic", json_text_or_empty(alarm, "topic")},
          {"raisedAt", json_text_or_empty(alarm, "timeRaised")},
          {"clearedAt", json_text_or_empty(alarm, "clearedAt")},
          {"timestamp", ""},
          {"restart", false},
          {"moved", true}};
}

Status build_analytics_overlay(Database& connection, const std::vector<nlohmann::json>& alarms,
                               OverlayTable table, const std::atomic<bool>* stop) {
  const auto name = table_name(table);
  // WHERE 0 copies the columns without any rows. The name is fixed and there is no IF NOT EXISTS,
  // so a second call for the same table on one connection fails while the first table is still
  // there.
  if (auto created = connection.exec(
          fmt::format("CREATE TEMP TABLE {} AS SELECT * FROM logical_rows WHERE 0;", name));
      !created)
    return Err(history_sqlite_error(created.error()));
  // The INSERT names no columns, so this list must follow the column order of logical_rows.
  // Numbered parameters let ?4 fill two columns and let ?13 stand before ?12.
  const std::string insert = fmt::format(
      "INSERT INTO {} SELECT ?1,?2,?3,?4,?4,?5,?6,?7,'','',?8,?9,?10,?11,?13,0,?12,?3,'',''", name);
  auto statement = prepare_bound(connection, insert, {});
  if (!statement) return Err(statement.error());
  for (const auto& alarm : alarms) {
    // Looked at before each row; rows inserted earlier stay in the temporary table when the build
    // stops here.
    if (stop != nullptr && stop->load()) return Err(std::string(k_query_interrupted));
    const nlohmann::json row = overlay_row_object(alarm);
    const std::string raised = json_text_or_empty(alarm, "timeRaised");
    const std::string cleared = json_text_or_empty(alarm, "clearedAt");
    const std::string alarm_name = json_text_or_empty(alarm, "name");
    const auto raised_time = parse_history_datetime(raised);
    const std::string lower_name = unicode_lower(alarm_name);
    // Listed in the order of ?1 to ?13. The day is taken from the clearing time, or from the
    // raising time while the alarm is not cleared. A raising time of 7 March 2024, hour 14, gives
    // "03/07/2024" and 14; one that cannot be parsed still gives a row, with time 0, an empty date
    // and hour -1.
    const SqlValues values = {
        row["rowId"].get<std::string>(),
        raised_time ? history_ms(*raised_time) : std::int64_t{0},
        lower_name,
        history_day_text(cleared.empty() ? raised : cleared),
        raised_time ? fmt::format("{:02}/{:02}/{:04}", raised_time->month, raised_time->day,
                                  raised_time->year)
                    : std::string(),
        raised_time ? std::int64_t{raised_time->hour} : std::int64_t{-1},
        json_text_or_empty(alarm, "level"),
        alarm_name,
        alarm_id_or_zero(member_or_null(alarm, "id")),
        json_text_or_empty(alarm, "topic"),
        raised,
        compact_json(row),
        cleared,
    };
    // SQLite numbers its parameters from 1, so values[0] goes to ?1.
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (auto bound = statement->bind_value(static_cast<int>(i + 1), values[i]); !bound)
        return Err(history_sqlite_error(bound.error()));
    }
    if (auto ran = statement->run(); !ran) return Err(history_sqlite_error(ran.error()));
  }
  return {};
}

Result<std::vector<records::HistoryCount>> history_label_counts(
    Database& connection, std::string_view row_source, std::string_view column,
    std::string_view where, const SqlValues& values, std::optional<int> limit) {
  // Among labels with equal counts, the one whose oldest row is latest comes first, then the
  // alphabet decides. With seven rows each and oldest times 100 and 200, the second label leads.
  const std::string_view order =
      column == "export_day" ? "label ASC" : "value DESC,MIN(ts_ms) DESC,label ASC";
  const std::string_view table = row_source.empty() ? "logical_rows" : "rows";
  // A column name cannot be bound as a parameter, so column goes into the text and must never come
  // from input. The parentheses keep an OR inside where from bypassing the test for empty labels.
  std::string sql = fmt::format(
      "{} SELECT {} label,COUNT(*) value FROM {} WHERE ({}) AND {}!=''\n         GROUP BY {} "
      "ORDER BY {}",
      row_source, column, table, where, column, column, order);
  if (limit) sql += fmt::format(" LIMIT {}", *limit);
  auto statement = prepare_bound(connection, sql, values);
  if (!statement) return Err(statement.error());
  std::vector<records::HistoryCount> counts;
  for (;;) {
    auto step = statement->step();
    if (!step) return Err(history_sqlite_error(step.error()));
    if (*step == StepResult::done) break;
    counts.push_back({statement->column_text(0), statement->column_int64(1)});
  }
  return counts;
}

Result<records::HistoryAnalytics> history_analytics(Database& connection, std::string_view where,
                                                    const SqlValues& values) {
  // The filter applies to the stored half only; overlay rows join unfiltered, and UNION ALL keeps
  // duplicates.
  const std::string rows = fmt::format(
      "WITH rows AS (SELECT * FROM logical_rows WHERE {} UNION ALL SELECT * FROM "
      "analytics_overlay)",
      where);
  records::HistoryAnalytics analytics;
  auto total = query_count(connection, rows + " SELECT COUNT(*) FROM rows", values);
  if (!total) return Err(total.error());
  analytics.total = *total;

  // The range test keeps the value a valid index from 0 to 23 and leaves out overlay rows with
  // hour -1. Such rows still count in the total.
  auto hours = prepare_bound(
      connection, rows + " SELECT hour,COUNT(*) FROM rows WHERE hour>=0 AND hour<24 GROUP BY hour",
      values);
  if (!hours) return Err(hours.error());
  for (;;) {
    auto step = hours->step();
    if (!step) return Err(history_sqlite_error(step.error()));
    if (*step == StepResult::done) break;
    analytics.hours.at(static_cast<std::size_t>(hours->column_int64(0))) = hours->column_int64(1);
  }

  const std::pair<std::vector<records::HistoryCount>*,
                  std::pair<std::string_view, std::optional<int>>>
      lists[] = {{&analytics.levels, {"level", std::nullopt}},
                 {&analytics.names, {"name", 3}},
                 {&analytics.days, {"analytic_day", 5}},
                 {&analytics.users, {"user", 5}},
                 {&analytics.points, {"name", 3}}};
  for (const auto& [list, spec] : lists) {
    // The filter already sits inside the WITH text, so the outer condition is just "1". The values
    // are still passed, because the placeholders in that text need them in each statement.
    auto counts = history_label_counts(connection, rows, spec.first, "1", values, spec.second);
    if (!counts) return Err(counts.error());
    *list = std::move(*counts);
  }
  return analytics;
}

}  // namespace corvane::history
