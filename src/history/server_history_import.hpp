#pragma once
// The history import from a unit's trend server: one call is one whole load of the unit's
// alarm or audit log into a fresh history database. It begins the import (source
// "server"), reaches the unit's trend server, settles the days (the caller's, or every day
// of the server's catalogue), then streams each day file into the database, one day at a
// time, through a bounded queue between the transfer and the day importer; finally it
// rebuilds the logical rows and publishes the import. Every status change goes out as
// "device-history-progress".
//
//   auto loaded = co_await run_history_import(context, state, request, std::nullopt);
//   if (!loaded) ...   // "History import canceled", "Invalid history day", "HTTP 404 (...)"
//
// A failure after the import began fails it (the completed history stays what readers
// get) and is followed by a progress event. Cancel: the import's flag, set by the
// lifecycle, ends a waiting network step within about 50 ms. Run on the runtime's workers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "history/history_state.hpp"
#include "host/area_context.hpp"
#include "records/history/history_page.hpp"
#include "records/history/history_requests.hpp"
#include "trend_server/trend_server_client.hpp"

namespace corvane::history {

// The trend-server path segment of a history kind: "alarmlogs" or "auditlogs"; else
// "Unknown history kind".
Result<std::string_view> history_log_segment(std::string_view kind);

// Streams the day file of `kind` and `day` into `sink_channel` as it arrives. Errors:
// "Unknown history kind", "Invalid history day", "History import canceled" (the flag
// was set while the file downloaded), "History import reader stopped" (the importer
// ended first), the status text of a refusal ("HTTP 404 (not available on this unit)"),
// or the transfer's failure.
class DayChannel;
boost::asio::awaitable<Status> import_history_days(const trend_server::TrendServerClient& client,
                                                   std::string kind, std::string day,
                                                   std::shared_ptr<DayChannel> sink_channel,
                                                   CancelFlag cancel);

// The import of `request`'s unit, device and kind; `days` given: those days only, without
// asking for the catalogue.
boost::asio::awaitable<Result<records::HistoryLoadState>> run_history_import(
    host::AreaContext& context, std::shared_ptr<HistoryState> state,
    records::HistoryLoadRequest request, std::optional<std::vector<std::string>> days);

}  // namespace corvane::history
