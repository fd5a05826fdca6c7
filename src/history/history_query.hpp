#pragma once
// One page of a device's history: at most 100 rows of the completed import's logical rows
// and the alarms the front end passes along, filtered and sorted as the view asks, reached
// by page number or, after a first page, by the cursor the previous page returned, with the
// page's counts and analytics.

#include <memory>

#include "core/result.hpp"
#include "history/history_state.hpp"
#include "history/open_queries.hpp"
#include "records/history/history_cursor.hpp"
#include "records/history/history_page.hpp"
#include "records/history/history_query.hpp"

namespace corvane::history {

inline constexpr std::uint64_t k_history_page_size = 100;
// A cursor longer than this is no cursor this console made.
inline constexpr std::size_t k_max_cursor_text = 64 * 1024;

// Runs the page's statements on a connection of its own, attached to `handle` (when given)
// so that a cancel interrupts it. Blocking. Errors: the cursor's and the order's texts,
// "History import canceled or superseded" for a query canceled before it began, "History
// database: ..." for every database failure, an interrupted statement included.
Result<records::HistoryPage> query_history(const HistoryDatabase& database,
                                           const records::HistoryQuery& request,
                                           const std::shared_ptr<HistoryQueryHandle>& handle);

// A cursor text of the front end read strictly: bounded in size, exactly the cursor's
// shape; anything else is "Invalid history cursor".
Result<records::HistoryCursor> read_history_cursor(std::string_view text);

}  // namespace corvane::history
