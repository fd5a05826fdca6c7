#pragma once
// The rows shown in the history table, in logical_rows: the one writer that derives every
// column from a row object, and the rebuild at the end of an import that pairs each alarm
// clear with the raise it ends, across days.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "history/history_db.hpp"
#include "history/history_state.hpp"

namespace corvane::history {

// INSERT OR REPLACE of the row object `row` (a logical alarm or audit row) with its twenty
// derived columns, inside the caller's transaction.
Status write_logical_row(HistoryConnection& connection, const nlohmann::json& row);

// sha256_hex of [id, topic, start, unmatched] as compact JSON.
std::string alarm_row_key(std::int64_t id, std::string_view topic, std::string_view start,
                          bool unmatched);

// An alarm record's alarmID when it is an integer that fits 64 signed bits, else 0.
std::int64_t alarm_id_of(const nlohmann::json& record);

// Builds the alarm rows out of the import's raw events in one transaction (an audit
// import only counts its rows) and answers the number of logical rows. Blocking.
Result<std::int64_t> rebuild_logical_rows(const HistoryDatabase& database,
                                          const std::atomic<bool>& cancel);

// "SELECT COUNT(*) FROM logical_rows" on the connection.
Result<std::int64_t> count_logical_rows(HistoryConnection& connection);

}  // namespace corvane::history
