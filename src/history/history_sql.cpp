/*
 * Prepares SQL for the history readers with outside values bound by position, and turns SQLite
 * failures into "History database: " texts; query_count goes through prepare_bound, so errors in
 * preparing, binding and stepping read alike.
 */
#include "history/history_sql.hpp"

#include "history/history_text.hpp"

namespace corvane::history {

SqlValues filter_values(const HistoryFilterSql& filter) {
  return SqlValues(filter.params.begin(), filter.params.end());
}

Result<Statement> prepare_bound(Database& connection, std::string_view sql,
                                const SqlValues& values) {
  auto statement = connection.prepare(sql);
  if (!statement) return Err(history_sqlite_error(statement.error()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // SQLite numbers its parameters from 1, so values[0] goes to ?1.
    if (auto bound = statement->bind_value(static_cast<int>(i + 1), values[i]); !bound)
      return Err(history_sqlite_error(bound.error()));
  }
  return std::move(*statement);
}

Result<std::int64_t> query_count(Database& connection, std::string_view sql,
                                 const SqlValues& values) {
  auto statement = prepare_bound(connection, sql, values);
  if (!statement) return Err(statement.error());
  auto step = statement->step();
  if (!step) return Err(history_sqlite_error(step.error()));
  // A statement that ends without a row is an error here, not a count of 0.
  if (*step != StepResult::row) return Err(std::string("History database: query returned no rows"));
  return statement->column_int64(0);
}

}  // namespace corvane::history
