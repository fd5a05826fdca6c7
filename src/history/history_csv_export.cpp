/*
 * Exports the history rows of chosen days to a CSV file and reports progress as events.
 * export_history_csv checks the path and the cancel flag, opens a connection, builds the order and
 * the filter, and counts the rows for the total. It then hands a prepared statement and a progress
 * callback to the audit or notification writer. The callback goes through
 * report_history_csv_progress, which uses the export's HistoryCsvProgressClock to space the events
 * out.
 */
#include "history/history_csv_export.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "history/history_db.hpp"
#include "history/history_order.hpp"
#include "history/history_rules.hpp"
#include "history/history_sql.hpp"
#include "history/import_lifecycle.hpp"
#include "trend/csv_export_file.hpp"
#include "trend/log_csv_writers.hpp"
#include "trend/trend_progress_events.hpp"

namespace corvane::history {
namespace {

constexpr auto k_progress_interval = std::chrono::milliseconds(100);

// percent comes as a host::Value so that callers can send either a whole number or a fraction
// through the same payload.
void emit_progress(host::Events& events, std::string_view stage, std::uint64_t completed,
                   std::uint64_t total, host::Value percent, std::string_view failure_text) {
  host::Value payload = host::Value::object();
  payload["stage"] = stage;
  payload["completed"] = completed;
  payload["total"] = total;
  payload["percent"] = std::move(percent);
  if (auto sent = events.emit(trend::k_export_progress_event, std::move(payload)); !sent)
    log::warn(k_history_commands_target, "{}{}", failure_text, sent.error());
}

}  // namespace

void emit_history_csv_stage(host::Events& events, std::string_view stage, std::uint64_t completed,
                            std::uint64_t total, int percent, std::string_view failure_text) {
  emit_progress(events, stage, completed, total, host::Value(percent), failure_text);
}

void report_history_csv_progress(HistoryCsvProgressClock& progress, host::Events& events,
                                 std::uint64_t completed, std::uint64_t total) {
  const auto now = progress.clock.now();
  // A count of 0 passes regardless of time. last moves only when an event is sent, so skipped
  // calls do not push the next one back: after an event at 1000 ms, the first call from 1100 ms on
  // is reported.
  if (completed != 0 && now - progress.last < k_progress_interval) return;
  progress.last = now;
  // A total of 0 gives 0.0 instead of a division by zero; 50 of 200 gives 25.0.
  const double percent =
      total == 0 ? 0.0 : static_cast<double>(completed) * 100.0 / static_cast<double>(total);
  emit_progress(events, k_history_csv_stage, completed, total, host::Value(percent),
                "Unable to deliver CSV export progress: ");
}

Result<std::uint64_t> export_history_csv(const HistoryDatabase& database,
                                         const records::HistoryExportRequest& request,
                                         const std::atomic<bool>& cancel, Clock& clock,
                                         host::Events& events) {
  if (auto usable = trend::check_csv_output_path(request.output_path); !usable)
    return Err(usable.error());
  if (auto canceled = import_canceled_error(cancel); !canceled) return Err(canceled.error());
  auto connection = open_history_connection(database);
  if (!connection) return Err(connection.error());
  Database& db = connection->db;
  auto order =
      history_order_sql(db, database.kind(), request.sort, request.direction, request.locale);
  if (!order) return Err(order.error());

  const HistoryFilterSql filter = history_filter_sql(request.filter);
  std::string where = filter.where_sql;
  SqlValues values = filter_values(filter);
  // No selected date means no stored rows, not all of them, so the condition is made false.
  if (request.selected_dates.empty()) {
    where += " AND 0";
  } else {
    where += " AND export_day IN (";
    // One placeholder per date: three dates give IN (?,?,?).
    for (std::size_t i = 0; i < request.selected_dates.size(); ++i) where += i == 0 ? "?" : ",?";
    where += ")";
    // The date placeholders stand after the filter's in the text, so their values must be appended
    // after the filter's too.
    values.insert(values.end(), request.selected_dates.begin(), request.selected_dates.end());
  }

  auto stored = query_count(db, "SELECT COUNT(*) FROM logical_rows WHERE " + where, values);
  if (!stored) return Err(stored.error());
  // Clamped before the cast, since a negative count would turn into a huge unsigned total.
  std::uint64_t total = static_cast<std::uint64_t>(std::max<std::int64_t>(*stored, 0));
  const bool audit = database.kind() == "audit";
  // Additional notifications come with the request, not from logical_rows, so those on a selected
  // day are added to the total. An audit export leaves them out of its count.
  if (!audit) {
    total += static_cast<std::uint64_t>(
        std::count_if(request.additional_notifications.begin(),
                      request.additional_notifications.end(), [&](const auto& row) {
                        return trend::notification_row_selected(row, request.selected_dates);
                      }));
  }

  // The interval starts now and the 0 event follows directly, so later counts stay silent for the
  // first 100 ms.
  HistoryCsvProgressClock progress{clock, clock.now()};
  emit_progress(events, k_history_csv_stage, 0, total, host::Value(0.0),
                "Unable to deliver CSV export progress: ");

  // row_id comes last in the order to settle ties left by the sort column, and it follows the same
  // direction.
  auto rows =
      prepare_bound(db,
                    fmt::format("SELECT data FROM logical_rows WHERE {} ORDER BY {} {},{}row_id {}",
                                where, order->column, order->direction_word(), order->tie_break(),
                                order->direction_word()),
                    values);
  if (!rows) return Err(rows.error());
  // Holds progress and events by reference, so the callback must not be kept beyond this call.
  const trend::HistoryCsvProgress on_row = [&](std::uint64_t completed, std::uint64_t of) {
    report_history_csv_progress(progress, events, completed, of);
  };
  // The statement reads from connection, which stays open in this function until the writer
  // returns.
  return audit ? trend::write_history_audit_csv(request.output_path, *rows, request, total, on_row,
                                                cancel)
               : trend::write_history_notification_csv(request.output_path, *rows, request, total,
                                                       on_row, cancel);
}

}  // namespace corvane::history
