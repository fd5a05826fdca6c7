#pragma once
// The flat alarm and audit log pages over a completed history: the stored records, newest
// first (by their legacy time, then by storage order), strictly older than a bound, at
// most a number of stored records, each decoded into the page rows it yields. Reads run on
// their own connection, on the blocking threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "history/history_state.hpp"
#include "records/history/log_records.hpp"

namespace corvane::history {

// The page's bounds as bound to the query: `before` or the largest 64-bit value, `limit`
// when above 0 or -1 (no limit).
struct LegacyPageBounds {
  std::int64_t before = INT64_MAX;
  std::int64_t limit = -1;
};
LegacyPageBounds legacy_page_bounds(std::optional<std::int64_t> before,
                                    std::optional<std::int64_t> limit);

// The completed history of `kind` of the unit whose import completed last; none before
// the first completed import or when that unit has no completed history of the kind.
std::shared_ptr<HistoryDatabase> legacy_log_source(HistoryState& state, const std::string& kind);

// Errors: "History database: " and the engine's text.
Result<std::vector<records::AuditLogRow>> query_legacy_audit_page(const HistoryDatabase& database,
                                                                  LegacyPageBounds bounds);
// Only records whose stored "level" member equals `level` exactly, unless it is empty.
Result<std::vector<records::AlarmLogRow>> query_legacy_alarm_page(const HistoryDatabase& database,
                                                                  LegacyPageBounds bounds,
                                                                  const std::string& level);

}  // namespace corvane::history
