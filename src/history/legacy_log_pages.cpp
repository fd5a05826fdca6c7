/*
 * Reads one page of stored records from a completed history and decodes it into flat log rows. A
 * caller picks the database with legacy_log_source and turns optional request values into bounds
 * with legacy_page_bounds. It then runs the audit or alarm query, and both go through read_page,
 * which differs only in statement, bound values and decoder. The first error from opening,
 * preparing, binding or stepping ends the page, and the rows read so far are dropped.
 */
#include "history/legacy_log_pages.hpp"

#include "history/history_db.hpp"
#include "history/history_text.hpp"
#include "history/input_recovery.hpp"

namespace corvane::history {

namespace {

constexpr char k_audit_page_sql[] =
    "SELECT raw FROM raw_events WHERE legacy_ts_ms<?1 ORDER BY legacy_ts_ms DESC,id DESC LIMIT ?2";
// An empty ?2 switches the level filter off. Otherwise a record without a level is left out,
// because json_extract gives NULL and NULL=?2 is not true. The id breaks ties between equal times,
// so the order is stable.
constexpr char k_alarm_page_sql[] =
    "SELECT raw FROM raw_events WHERE legacy_ts_ms<?1 AND (?2='' OR "
    "json_extract(raw,'$.level')=?2)\n             ORDER BY legacy_ts_ms DESC,id DESC LIMIT ?3";

// Runs the page statement with its values bound and decodes each stored text.
template <class Row, class Decode>
Result<std::vector<Row>> read_page(const HistoryDatabase& database, const char* sql,
                                   const std::vector<SqlValue>& values, Decode decode) {
  auto connection = open_history_connection(database);
  if (!connection) return Err(connection.error());
  auto statement = connection->prepare(sql);
  if (!statement) return Err(statement.error());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto bound = (*statement)->bind_value(static_cast<int>(i + 1), values[i]); !bound)
      return Err(history_sqlite_error(bound.error()));
  }
  std::vector<Row> rows;
  while (true) {
    auto stepped = (*statement)->step();
    if (!stepped) return Err(history_sqlite_error(stepped.error()));
    if (*stepped != StepResult::row) break;
    // One stored record may decode to several rows, so a LIMIT of 50 can return more than 50 rows.
    for (auto& row : decode((*statement)->column_text(0))) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

LegacyPageBounds legacy_page_bounds(std::optional<std::int64_t> before,
                                    std::optional<std::int64_t> limit) {
  LegacyPageBounds bounds;
  if (before) bounds.before = *before;
  // A limit of 0 or below keeps -1, since SQLite reads a negative LIMIT as unlimited.
  if (limit && *limit > 0) bounds.limit = *limit;
  return bounds;
}

std::shared_ptr<HistoryDatabase> legacy_log_source(HistoryState& state, const std::string& kind) {
  std::string device;
  {
    // The device is copied out and this lock released before the slots are locked, so the two
    // mutexes are never held together here.
    std::lock_guard latest(state.latest_device.mutex);
    if (!state.latest_device.value) return nullptr;
    device = *state.latest_device.value;
  }
  std::lock_guard slots(state.slots.mutex);
  const auto it = state.slots.value.find({device, kind});
  if (it == state.slots.value.end()) return nullptr;
  return it->second.complete;
}

Result<std::vector<records::AuditLogRow>> query_legacy_audit_page(const HistoryDatabase& database,
                                                                  LegacyPageBounds bounds) {
  return read_page<records::AuditLogRow>(database, k_audit_page_sql,
                                         {SqlValue(bounds.before), SqlValue(bounds.limit)},
                                         parse_audit_record_compat);
}

Result<std::vector<records::AlarmLogRow>> query_legacy_alarm_page(const HistoryDatabase& database,
                                                                  LegacyPageBounds bounds,
                                                                  const std::string& level) {
  return read_page<records::AlarmLogRow>(
      database, k_alarm_page_sql,
      {SqlValue(bounds.before), SqlValue(level), SqlValue(bounds.limit)},
      parse_alarm_record_compat);
}

}  // namespace corvane::history
