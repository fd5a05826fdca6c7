#pragma once
// The rules that the history's import, query and export code share: the day-key check,
// the cancel error, the default sort, the expansion of payloads held as JSON text, the
// sensitive-key test with the redaction built on it, the filter clause with its bound
// values, and the strict one-value JSON reader with its compact writer.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "records/history/history_query.hpp"

namespace corvane::history {

inline constexpr std::string_view k_import_canceled = "History import canceled or superseded";
// How long a cancel record of a query or an import is kept: records older than this many
// whole seconds are dropped.
inline constexpr auto k_cancel_memory = std::chrono::seconds(299);

// Success when `day` is exactly 10 characters reading completely as "%Y_%m_%d" (a real
// calendar date), else "Invalid history day".
Status check_history_day(std::string_view day);

// "History import canceled or superseded" when the flag is set. Reads it without a lock.
Status import_canceled_error(const std::atomic<bool>& cancel);

// The `sort` of a history request that carries none.
std::string default_history_sort();

// A string whose whole text is one JSON document becomes that value; anything else is
// returned unchanged.
nlohmann::json expand_embedded_json(const nlohmann::json& value);

// True for a key whose lower-case form holds "password", "credential", "secret", "token"
// or "encrypted", or one of whose runs of letters and digits is exactly "iv".
bool is_sensitive_history_key(std::string_view key);

// The value with every member under a sensitive key replaced by "[redacted]", at any
// depth, JSON texts held in strings included.
nlohmann::json redact_sensitive(const nlohmann::json& value);
// A record's text as it may be logged or shown: a JSON text with its sensitive members
// redacted (compact, when anything was redacted); another text with the values of quoted
// sensitive keys blanked out.
std::string redact_record_text(std::string_view text);

// A WHERE condition over logical_rows and the values of its "?" marks, in order. The
// filter's texts travel only as bound values.
struct HistoryFilterSql {
  std::string where_sql;
  std::vector<std::string> params;
};
HistoryFilterSql history_filter_sql(const records::HistoryFilter& filter);

// Exactly one JSON value, only white space around it, nested at most 128 levels; none
// otherwise.
std::optional<nlohmann::json> parse_one_json_value(std::string_view text);

// The compact JSON text the history stores and hashes: no white space, object members in
// ascending byte order of their keys, numbers in their shortest form.
std::string compact_json(const nlohmann::json& value);

}  // namespace corvane::history
