#pragma once
// One import's history database: its schema, its preparation in the workspace, and the
// connection every reader and writer opens for one piece of work.

#include <atomic>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "history/history_state.hpp"
#include "trend/statement_cache.hpp"

namespace corvane::history {

// One piece of work's connection on a history database, with its prepared statements
// reused by their SQL text. Used by one thread at a time.
struct HistoryConnection {
  Database db;
  trend::StatementCache statements;

  // The cached statement for `sql`; errors begin "History database: ".
  Result<trend::StatementLease> prepare(std::string_view sql);
  // Runs statements that take no values.
  Status exec(std::string_view sql);
};

// Read-write (created when missing), no per-connection mutex, busy timeout 5 s, a 4 MiB
// page cache, temporary tables in files, no disk sync on commit. Blocking; errors begin
// "History database: ".
Result<HistoryConnection> open_history_connection(const HistoryDatabase& database);

// Claims the workspace, makes the database's folder and creates the schema. Blocking.
Status open_history_db(const HistoryDatabase& database);

// The import's first blocking step: the cancel error when the flag is set (nothing is
// touched), else open_history_db.
Status open_history_db_blocking(const std::atomic<bool>& cancel, const HistoryDatabase& database);

// Runs "ROLLBACK" when a transaction is open; its own failure is ignored.
void roll_back_open_transaction(HistoryConnection& connection);

}  // namespace corvane::history
