#pragma once
// The audit and notification CSV writers. Every writer streams its rows into a hidden
// temporary file beside the target, syncs it and only then renames it over the target, so a
// failed or cancelled export leaves the old target exactly as it was and no temporary file
// behind. The file starts with a UTF-8 byte-order mark, then the header, then one record of
// eight fields per row, each ended by a line feed.
//
// Each writer runs to its end on the calling (blocking) thread and answers the number of
// rows written, or one error text. The cancel flag is read before every row and once more
// before publishing; a set flag ends the export with "Export canceled".

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "records/history/history_requests.hpp"
#include "records/trend/log_csv_export.hpp"
#include "records/trend/trend_progress.hpp"

namespace corvane::trend {

// Header "Action,Change,Client,Client Address,User,Role,Time,Date".
Result<std::uint64_t> write_audit_csv_rows(const std::string& target,
                                           std::vector<records::AuditCsvRow> rows,
                                           const std::atomic<bool>& cancel);

// Header "Name,Description,Type,Status,Set Time,Set Date,Reset Time,Reset Date".
Result<std::uint64_t> write_notification_csv_rows(const std::string& target,
                                                  std::vector<records::NotificationCsvRow> rows,
                                                  const std::atomic<bool>& cancel);

// Receives "Writing log CSV" progress every 1,000 rows and at the last row of the total.
using LogCsvProgress = std::function<void(const records::TrendProgress&)>;

// A native dataset's audit log. `cursor` selects ts_ms (integer), user, user_rank, client,
// client_address and detail (texts), in that order; the writer only steps it.
Result<std::uint64_t> write_audit_csv(const std::string& target, Statement& cursor,
                                      bool use_24_hour_time, std::uint64_t total,
                                      const LogCsvProgress& progress,
                                      const std::atomic<bool>& cancel);

// A native dataset's notifications. `cursor` selects name, description, level (texts),
// set_ts_ms (integer) and reset_ts_ms (integer or NULL), in that order.
Result<std::uint64_t> write_notification_csv(const std::string& target, Statement& cursor,
                                             bool use_24_hour_time, std::uint64_t total,
                                             const LogCsvProgress& progress,
                                             const std::atomic<bool>& cancel);

// Called with (rows taken so far, total) for every row; the callee limits how often it
// tells the front end.
using HistoryCsvProgress = std::function<void(std::uint64_t completed, std::uint64_t total)>;

// The history workspace's audit records. `cursor` selects one text column, the JSON data
// record of a logical row.
Result<std::uint64_t> write_history_audit_csv(const std::string& target, Statement& cursor,
                                              const records::HistoryExportRequest& request,
                                              std::uint64_t total,
                                              const HistoryCsvProgress& progress,
                                              const std::atomic<bool>& cancel);

// Whether a notification of the front end falls on one of the selected days ("%Y-%m-%d"):
// its set date, or its reset date when it has none, read as "%m/%d/%Y".
bool notification_row_selected(const records::NotificationCsvRow& row,
                               const std::vector<std::string>& selected_dates);

// The request's additional notifications that fall on a selected day, as received, then
// the history workspace's alarm records from `cursor` (as for the audit records).
Result<std::uint64_t> write_history_notification_csv(const std::string& target, Statement& cursor,
                                                     const records::HistoryExportRequest& request,
                                                     std::uint64_t total,
                                                     const HistoryCsvProgress& progress,
                                                     const std::atomic<bool>& cancel);

}  // namespace corvane::trend
