#pragma once
// The CSV export of one complete history generation: the rows of the selected export days,
// filtered and ordered as the view shows them, written by the audit or notification CSV
// writer (a temporary file renamed over the target only when complete, so a failed or
// canceled export leaves the target as it was), with "Writing history CSV" progress at
// most every 100 ms.

#include <atomic>
#include <cstdint>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "history/history_state.hpp"
#include "host/events.hpp"
#include "records/history/history_requests.hpp"

namespace corvane::history {

inline constexpr std::string_view k_history_csv_stage = "Writing history CSV";

// The instant of the last progress event of one export.
struct HistoryCsvProgressClock {
  Clock& clock;
  Clock::TimePoint last;
};

// Sends "trend-server-export-progress" {stage, completed, total, percent} with a
// fractional percent, unless less than 100 ms passed since the last one (the first row is
// always reported). A failed delivery is only logged.
void report_history_csv_progress(HistoryCsvProgressClock& progress, host::Events& events,
                                 std::uint64_t completed, std::uint64_t total);

// The same event with a whole percent, for the first and the last event of an export.
void emit_history_csv_stage(host::Events& events, std::string_view stage, std::uint64_t completed,
                            std::uint64_t total, int percent, std::string_view failure_text);

// Writes the file and answers the number of rows written. Blocking. Errors: "Choose a CSV
// output path", "History import canceled or superseded" (canceled before it began),
// "Export canceled" (canceled while writing), the writers' file texts, the order's texts,
// "History database: ...".
Result<std::uint64_t> export_history_csv(const HistoryDatabase& database,
                                         const records::HistoryExportRequest& request,
                                         const std::atomic<bool>& cancel, Clock& clock,
                                         host::Events& events);

}  // namespace corvane::history
