#pragma once
// The counts a history page carries over the whole filtered history: the total, the rows
// per hour of the day and the most frequent levels, names, days and users, and the rows
// per export day for the day picker. Alarms the front end holds that the database has not
// seen yet join a query as temporary rows of its connection: "overlay" rows are shown and
// counted like stored ones, "analytics_overlay" rows only counted in the analytics.

#include <atomic>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "history/history_sql.hpp"
#include "records/history/history_page.hpp"

namespace corvane::history {

enum class OverlayTable { overlay, analytics_overlay };

// The text of a statement stopped by a cancel, also when the cancel came between two.
inline constexpr std::string_view k_query_interrupted = "History database: interrupted";

// Creates the temporary table (the columns of logical_rows, empty) and inserts one row per
// alarm object, in the order given. An object that lacks members is no error. Stops with
// k_query_interrupted once `stop` is set.
Status build_analytics_overlay(Database& connection, const std::vector<nlohmann::json>& alarms,
                               OverlayTable table, const std::atomic<bool>* stop = nullptr);

// The row object an alarm of the front end becomes ("moved" true), as stored in data.
nlohmann::json overlay_row_object(const nlohmann::json& alarm);

// Counts of `column` (a fixed column name) over the rows of `row_source` (a fixed WITH
// text, or empty for logical_rows) that match `where`; empty labels are never counted.
// Export days come in day order, other labels most frequent first.
Result<std::vector<records::HistoryCount>> history_label_counts(
    Database& connection, std::string_view row_source, std::string_view column,
    std::string_view where, const SqlValues& values, std::optional<int> limit);

// The analytics of the stored rows matching `where` plus every analytics_overlay row.
Result<records::HistoryAnalytics> history_analytics(Database& connection, std::string_view where,
                                                    const SqlValues& values);

}  // namespace corvane::history
