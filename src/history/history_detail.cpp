/*
 * Looks up one logical row by its id on a connection opened for this call, parses the stored JSON
 * and returns a masked copy. The connection closes when the call returns.
 */
#include "history/history_detail.hpp"

#include "history/history_db.hpp"
#include "history/history_rules.hpp"
#include "history/history_sql.hpp"
#include "history/history_text.hpp"

namespace corvane::history {

Result<nlohmann::json> read_history_detail(const HistoryDatabase& database,
                                           const std::string& row_id) {
  auto connection = open_history_connection(database);
  if (!connection) return Err(connection.error());
  auto statement =
      prepare_bound(connection->db, "SELECT data FROM logical_rows WHERE row_id=?1", {row_id});
  if (!statement) return Err(statement.error());
  auto step = statement->step();
  if (!step) return Err(history_sqlite_error(step.error()));
  // row_id is the primary key, so one step decides: either the single row or none.
  if (*step == StepResult::done)
    return Err(std::string("Historical detail is not present in this generation"));
  auto data = parse_one_json_value(statement->column_text(0));
  if (!data) return Err(history_json_error("stored row data is not JSON"));
  return redact_sensitive(*data);
}

}  // namespace corvane::history
