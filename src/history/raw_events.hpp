#pragma once
// A unit's alarm and audit records as raw events: checked, given a stable identity so a
// record delivered twice is stored once, timed, ordered and kept as compact JSON. A new
// audit record also gets its logical rows at once, one per change; alarm rows wait for
// the rebuild at the end of the import. Holds the import of one day delivered by the
// front end.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "history/history_db.hpp"
#include "history/input_recovery.hpp"

namespace corvane::history {

// Checks one record under the rules of the database's kind and stores it, or counts it
// as skipped with its reason. Answers the number of raw events newly stored (0 or 1).
Result<std::int64_t> intake_history_record(const HistoryDatabase& database,
                                           HistoryConnection& transaction,
                                           const nlohmann::json& record, InputRecovery& recovery,
                                           std::uint64_t line, bool has_padding);

// Stores an accepted record as a raw event (and, for a new audit record, its logical
// rows); answers 1, or 0 when its identity was stored before.
Result<std::int64_t> store_raw_events(HistoryConnection& transaction, std::string_view kind,
                                      const nlohmann::json& record);

// The label and the value summary of one audit change; sensitive members are never named.
std::string audit_change_label(const nlohmann::json& change);
std::string audit_change_summary(const nlohmann::json& change);

// Whether imported_days holds the day, and marking it.
Result<bool> history_day_imported(HistoryConnection& connection, std::string_view day);
Status mark_day_imported(HistoryConnection& connection, std::string_view day);

struct MqttDayOutcome {
  bool stored = false;     // false: the day had been stored before
  std::int64_t count = 0;  // raw events newly stored
};

// Imports one day's payload as the front end received it, in one transaction with its
// imported_days row. Blocking.
Result<MqttDayOutcome> import_mqtt_history_day(const HistoryDatabase& database,
                                               std::string_view day, std::string_view payload,
                                               const std::atomic<bool>& cancel);

}  // namespace corvane::history
