#pragma once
// The file-mode trend CSV export command's work: the export window, its progress
// ("Planning", "Querying", "Writing CSV", "Complete" on "trend-server-export-progress"),
// and the rows written by a blocking worker over its own read connection. An empty or
// absent day list exports every day. The export has its own cancel flag, set by
// `cancel_trend_export`.

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "host/events.hpp"
#include "records/trend/command_results.hpp"
#include "records/trend/trend_requests.hpp"
#include "trend/trend_log_state.hpp"

namespace corvane::trend {

inline constexpr char k_export_canceled[] = "Export canceled";

// A CsvExportResult (success false with "No local trend data matched the selected data
// points and days" when nothing was written), or an error text.
boost::asio::awaitable<Result<records::CsvExportResult>> export_file_trend_csv(
    TrendLogState& state, Runtime& runtime, host::Events& events,
    records::FileTrendExportRequest request);

}  // namespace corvane::trend
