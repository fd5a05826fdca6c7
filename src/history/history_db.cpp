/*
 * Creates and opens the SQLite database that holds one import's history. open_history_db claims
 * the workspace, makes the folder and runs the schema once; later work takes its own connection
 * from open_history_connection, which applies the same settings each time. Statements on a
 * HistoryConnection go through prepare, which leases them from its cache, or through exec. SQLite
 * failures in opening, preparing and executing are turned into error texts by
 * history_sqlite_error.
 */
#include "history/history_db.hpp"

#include <system_error>

#include "history/history_rules.hpp"
#include "history/history_text.hpp"

namespace corvane::history {
namespace {

// The statements have no IF NOT EXISTS, so running them against a database that already has these
// tables fails. The indexes on logical_rows end in row_id where a page sorts by time or sort name,
// matching the tie-break of those orders.
constexpr std::string_view k_schema = R"sql(
CREATE TABLE raw_events(
  id INTEGER PRIMARY KEY,
  identity TEXT UNIQUE NOT NULL,
  ts_ms INTEGER NOT NULL,
  event_order INTEGER NOT NULL,
  raw TEXT NOT NULL,
  legacy_ts_ms INTEGER NOT NULL
);
CREATE INDEX raw_order ON raw_events(ts_ms, event_order, id);
CREATE INDEX raw_legacy_order ON raw_events(legacy_ts_ms, id);
CREATE TABLE imported_days(day TEXT PRIMARY KEY);
CREATE TABLE logical_rows(
  row_id TEXT PRIMARY KEY,
  ts_ms INTEGER NOT NULL,
  sort_name TEXT NOT NULL,
  filter_day TEXT NOT NULL,
  export_day TEXT NOT NULL,
  analytic_day TEXT NOT NULL,
  hour INTEGER NOT NULL,
  level TEXT NOT NULL,
  user TEXT NOT NULL,
  client TEXT NOT NULL,
  name TEXT NOT NULL,
  alarm_id INTEGER NOT NULL,
  topic TEXT NOT NULL,
  raised_at TEXT NOT NULL,
  cleared_at TEXT NOT NULL,
  restart INTEGER NOT NULL,
  data TEXT NOT NULL,
  search_name TEXT NOT NULL,
  user_fold TEXT NOT NULL,
  client_fold TEXT NOT NULL
);
CREATE INDEX history_time ON logical_rows(ts_ms, row_id);
CREATE INDEX history_name ON logical_rows(sort_name, row_id);
CREATE INDEX history_incident ON logical_rows(alarm_id, topic, raised_at, cleared_at, ts_ms);
CREATE INDEX history_day ON logical_rows(filter_day);
CREATE INDEX history_export_day ON logical_rows(export_day);
)sql";

}  // namespace

Result<trend::StatementLease> HistoryConnection::prepare(std::string_view sql) {
  auto lease = statements.lease(db, sql);
  if (!lease) return Err(history_sqlite_error(lease.error()));
  return std::move(*lease);
}

Status HistoryConnection::exec(std::string_view sql) {
  if (auto ran = db.exec(sql); !ran) return Err(history_sqlite_error(ran.error()));
  return {};
}

Result<HistoryConnection> open_history_connection(const HistoryDatabase& database) {
  auto connection = Database::open(
      database.path(), {.mode = OpenMode::read_write_create, .uri = true, .no_mutex = true});
  if (!connection) return Err(history_sqlite_error(connection.error()));
  if (auto timeout = connection->set_busy_timeout(std::chrono::seconds(5)); !timeout)
    return Err(history_sqlite_error(timeout.error()));
  // A negative cache_size counts KiB, so -4096 means 4 MiB. These settings belong to the
  // connection and have to be applied on each open.
  if (auto set = connection->exec(
          "PRAGMA cache_size=-4096; PRAGMA temp_store=FILE; PRAGMA synchronous=OFF;");
      !set)
    return Err(history_sqlite_error(set.error()));
  return HistoryConnection{std::move(*connection), trend::StatementCache()};
}

Status open_history_db(const HistoryDatabase& database) {
  // The claim comes first, so a refused workspace returns before a folder or database file is
  // created.
  if (auto claimed = claim_history_workspace(database.workspace()); !claimed) return claimed;
  std::error_code error;
  std::filesystem::create_directories(database.path().parent_path(), error);
  if (error) return Err("History database: " + error.message());
  auto connection = open_history_connection(database);
  if (!connection) return Err(connection.error());
  if (auto created = connection->exec(k_schema); !created) return created;
  // Statements are released before the close, because SQLite cannot fully close a connection while
  // prepared statements on it remain.
  connection->statements.clear();
  (void)connection->db.close();
  return {};
}

Status open_history_db_blocking(const std::atomic<bool>& cancel, const HistoryDatabase& database) {
  if (auto canceled = import_canceled_error(cancel); !canceled) return canceled;
  return open_history_db(database);
}

void roll_back_open_transaction(HistoryConnection& connection) {
  // SQLite can end a transaction by itself after some errors; the autocommit test avoids a
  // ROLLBACK with nothing to roll back.
  if (!connection.db.autocommit()) (void)connection.db.exec("ROLLBACK");
}

}  // namespace corvane::history
