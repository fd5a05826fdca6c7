#pragma once
// One row of a device's history read again in full, by its row id, from the history
// database of the generation the front end is showing.

#include <string>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "history/history_state.hpp"

namespace corvane::history {

// The row's stored object, with any member under a sensitive key masked. Blocking. Errors:
// "Historical detail is not present in this generation" (also for the front end's own
// "moved:" rows, which live only in a query), "History database: ...".
Result<nlohmann::json> read_history_detail(const HistoryDatabase& database,
                                           const std::string& row_id);

}  // namespace corvane::history
