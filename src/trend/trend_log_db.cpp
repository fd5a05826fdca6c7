/*
 * Opens the trend-log SQLite database and keeps an in-memory list of the imported tables in step
 * with it. Both openers wrap a connection in a store and load that list, from which lookups such
 * as find_imported_file answer without a query. Removing and clearing run in an immediate
 * transaction and renew the list only after the commit, so a rollback leaves it as it was. Code
 * that writes an import elsewhere must call reload_trend_metadata afterwards.
 */
#include "trend/trend_log_db.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "trend/row_readers.hpp"

namespace corvane::trend {
namespace {

// A new file gets 16 KiB pages (a file that exists keeps its own): an import of a million
// rows then goes through a quarter as many pages, each written to the write-ahead log,
// looked up there and copied back.
constexpr std::string_view k_connection_settings =
    "PRAGMA page_size=16384;"
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "PRAGMA temp_store=FILE;"
    "PRAGMA cache_size=-32768;"
    "PRAGMA mmap_size=0;"
    "PRAGMA busy_timeout=5000;"
    "PRAGMA foreign_keys=ON;";

// Run at each writable open; IF NOT EXISTS leaves present tables as they are, so a column added
// here does not reach a database that already has the table. UNIQUE(filename, file_size) is the
// same pair find_imported_file compares.
constexpr std::string_view k_schema =
    "CREATE TABLE IF NOT EXISTS imported_files ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "filename TEXT NOT NULL,"
    "file_size INTEGER NOT NULL,"
    "imported_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
    "row_count INTEGER NOT NULL DEFAULT 0,"
    "column_count INTEGER NOT NULL DEFAULT 0,"
    "table_name TEXT NOT NULL DEFAULT '',"
    "timestamp_column TEXT NOT NULL DEFAULT '__corvane_timestamp',"
    "invalid_timestamp_rows INTEGER NOT NULL DEFAULT 0,"
    "null_value_count INTEGER NOT NULL DEFAULT 0,"
    "UNIQUE(filename, file_size));"
    "CREATE TABLE IF NOT EXISTS trend_events ("
    "device_id TEXT NOT NULL,"
    "topic_id INTEGER NOT NULL,"
    "topic_name TEXT NOT NULL,"
    "timestamp_ms INTEGER NOT NULL,"
    "timestamp TEXT NOT NULL,"
    "value REAL NOT NULL,"
    "status TEXT NOT NULL,"
    "chunk_path TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS imported_trend_chunks ("
    "device_id TEXT NOT NULL,"
    "chunk_path TEXT NOT NULL,"
    "topic_id INTEGER NOT NULL,"
    "start_epoch_ms INTEGER NOT NULL,"
    "end_epoch_ms INTEGER NOT NULL,"
    "size_bytes INTEGER NOT NULL,"
    "sha256 TEXT,"
    "local_path TEXT,"
    "imported_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
    "PRIMARY KEY (device_id, chunk_path));"
    "CREATE INDEX IF NOT EXISTS trend_events_topic_time_idx "
    "ON trend_events(topic_name, timestamp_ms);"
    "CREATE INDEX IF NOT EXISTS trend_events_chunk_idx ON trend_events(device_id, chunk_path);";

// TRUNCATE copies the log into the database and cuts the log file to zero bytes. Callers ignore
// the outcome: another connection's reader can prevent it, and the committed rows stay readable
// from the log.
constexpr std::string_view k_truncate_wal = "PRAGMA wal_checkpoint(TRUNCATE);";

// The catalogue entry of one `imported_files` row, before its columns are read.
struct CatalogRow {
  std::string table_name;
  std::int64_t row_count = 0;
  std::string filename;
  std::int64_t file_size = 0;
};

StoreResult<CatalogRow> catalog_row(const Statement& row) {
  CatalogRow entry;
  // Values are read by position, so the targets must stand in the order of the SELECT in
  // load_imported_tables.
  if (auto read = read_row(row, entry.table_name, entry.row_count, entry.filename, entry.file_size);
      !read)
    return Err(std::move(read).error());
  return entry;
}

StoreResult<records::ImportedFileInfo> imported_file_from_row(const Statement& row) {
  records::ImportedFileInfo info;
  // Positions again: the targets follow the SELECT in list_imported_files.
  if (auto read = read_row(row, info.id, info.filename, info.file_size, info.imported_at,
                           info.row_count, info.column_count);
      !read)
    return Err(std::move(read).error());
  return info;
}

StoreResult<std::string> column_name_from_row(const Statement& row) {
  // PRAGMA table_info: cid, name, type, notnull, dflt_value, pk.
  return read_text(row, 1);
}

// Writes change a file's size and times, never its device and inode.
bool same_file(const platform::FileIdentity& a, const platform::FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

// The identity of the file a connection opened at `path`: the one there after the open, when
// it is also the one that was there before (a file swapped in between is unknown).
std::optional<platform::FileIdentity> opened_identity(
    const std::filesystem::path& path, const std::optional<platform::FileIdentity>& before) {
  // With nothing there before, the open created the file and its identity is taken as it is. With
  // inode 10 before and 12 after, the answer is none, since the connection may be on either file.
  auto after = platform::file_identity(path);
  if (!after || (before && !same_file(*before, *after))) return std::nullopt;
  return after;
}

}  // namespace

// Looks among the data columns only, as load_imported_tables leaves the two timestamp columns out:
// asking for one of those gives false. The comparison is exact, including case.
bool ImportedTable::has_column(std::string_view name) const {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

std::uint64_t TrendLogStore::next_generation() {
  // One counter for the whole process, atomic so that stores made on different threads get
  // different numbers. The first number given out is 1.
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

// False also when an identity is unknown, either because no file is at the path now or because
// opened_identity could not settle which one was opened.
bool TrendLogStore::holds_file_at_path() const {
  const auto now = platform::file_identity(path_);
  return opened_file_ && now && same_file(*opened_file_, *now);
}

StoreResult<StatementLease> TrendLogStore::prepare_cached(std::string_view sql) {
  auto lease = statements_.lease(connection_, sql);
  if (!lease) return store_failure(std::move(lease).error());
  return std::move(lease).value();
}

StoreResult<TrendLogStore> open_trend_db(const std::filesystem::path& path) {
  const auto before = platform::file_identity(path);
  // SQLite's own lock on the connection is off (no_mutex), so callers must keep two threads from
  // using one store at the same time.
  auto db =
      Database::open(path, OpenOptions{.mode = OpenMode::read_write_create, .no_mutex = true});
  if (!db) return store_failure(std::move(db).error());
  // Must come before the schema: SQLite fixes the page size when the first page is written, and it
  // cannot be changed once the file is in WAL mode. That is also why page_size precedes
  // journal_mode.
  if (auto set = db->exec(k_connection_settings); !set)
    return store_failure(std::move(set).error());
  // A connection SQLite could grant only for reading would fail each write to come.
  if (auto writable = db->check_writable(); !writable)
    return store_failure(std::move(writable).error());
  if (auto created = db->exec(k_schema); !created) return store_failure(std::move(created).error());
  // The identity is read after the schema was written, when a newly created file is there to be
  // looked at.
  TrendLogStore store(path, std::move(db).value(), opened_identity(path, before));
  if (auto loaded = reload_trend_metadata(store); !loaded) return Err(std::move(loaded).error());
  return store;
}

// Opens without creating: a missing file or a database without the catalogue table is an error
// here, since neither the schema nor the connection settings are run.
StoreResult<TrendLogStore> open_trend_reader(const std::filesystem::path& path) {
  auto db = Database::open(path, OpenOptions{.mode = OpenMode::read_only, .no_mutex = true});
  if (!db) return store_failure(std::move(db).error());
  // The settings batch is not run on this connection, so the same five-second wait for a locked
  // database is set by itself.
  if (auto timeout = db->set_busy_timeout(std::chrono::seconds(5)); !timeout)
    return store_failure(std::move(timeout).error());
  TrendLogStore store(path, std::move(db).value());
  if (auto loaded = reload_trend_metadata(store); !loaded) return Err(std::move(loaded).error());
  return store;
}

StoreResult<std::vector<ImportedTable>> load_imported_tables(TrendLogStore& store) {
  std::vector<CatalogRow> rows;
  {
    // Rows come in id order, which becomes the order of the store's table list. Rows with an empty
    // table_name, the schema's default, have no data table and are left out. The block returns the
    // leased statement before the next ones are prepared.
    auto query = store.prepare_cached(
        "SELECT table_name, row_count, filename, file_size FROM imported_files "
        "WHERE table_name <> '' ORDER BY id ASC");
    if (!query) return Err(std::move(query).error());
    auto read = read_all_rows(**query, catalog_row);
    if (!read) return Err(std::move(read).error());
    rows = std::move(read).value();
  }
  std::vector<ImportedTable> tables;
  tables.reserve(rows.size());
  for (auto& row : rows) {
    auto info =
        store.prepare_cached("PRAGMA table_info(" + quote_sql_identifier(row.table_name) + ")");
    if (!info) return Err(std::move(info).error());
    auto names = read_all_rows(**info, column_name_from_row);
    if (!names) return Err(std::move(names).error());
    std::vector<std::string> columns;
    for (auto& name : *names) {
      // Keeps the data columns only: a table with the two timestamp columns and three others is
      // listed with three.
      if (name != k_timestamp_ms_column && name != k_timestamp_column)
        columns.push_back(std::move(name));
    }
    tables.push_back(ImportedTable{std::move(row.table_name), std::move(row.filename),
                                   std::move(columns), row.file_size, row.row_count});
  }
  return tables;
}

StoreResult<> reload_trend_metadata(TrendLogStore& store) {
  // The new list is complete before it replaces the old one, so a failed read leaves the store's
  // list unchanged.
  auto tables = load_imported_tables(store);
  if (!tables) return Err(std::move(tables).error());
  store.replace_tables(std::move(tables).value());
  return {};
}

std::optional<FoundImport> find_imported_file(const TrendLogStore& store, std::string_view name,
                                              std::uint64_t size) {
  for (const auto& table : store.tables()) {
    // The sign is tested before the cast: a stored size of -1 would otherwise turn into
    // 18446744073709551615 and could match a size that large.
    if (table.filename == name && table.file_size >= 0 &&
        static_cast<std::uint64_t>(table.file_size) == size)
      return FoundImport{table.row_count, static_cast<std::int64_t>(table.columns.size())};
  }
  return std::nullopt;
}

StoreResult<std::vector<records::ImportedFileInfo>> list_imported_files(TrendLogStore& store) {
  // Reads the catalogue itself, not the cached list, and includes rows that have no data table.
  auto query = store.prepare_cached(
      "SELECT id, filename, file_size, imported_at, row_count, column_count FROM imported_files "
      "ORDER BY imported_at DESC");
  if (!query) return Err(std::move(query).error());
  return read_all_rows(**query, imported_file_from_row);
}

StoreResult<> remove_imported_table(TrendLogStore& store, std::int64_t id) {
  // An immediate transaction takes the write lock at once, so a competing writer is met here and
  // not halfway, and the name looked up is still valid at the drop. An early return lets the guard
  // roll back.
  auto transaction = Transaction::begin(store.connection(), TransactionKind::immediate);
  if (!transaction) return store_failure(std::move(transaction).error());
  {
    std::optional<std::string> table_name;
    {
      // The inner block gives this statement back before the drop, because SQLite refuses to drop
      // a table while a read on the same connection is unfinished.
      auto lookup = store.prepare_cached("SELECT table_name FROM imported_files WHERE id = ?1");
      if (!lookup) return Err(std::move(lookup).error());
      const SqlValue parameters[] = {id};
      auto found = query_single_row(**lookup, parameters,
                                    [](const Statement& row) { return read_text(row, 0); });
      if (!found) return Err(std::move(found).error());
      table_name = std::move(found).value();
    }
    // An unknown id gives no name and an import without a table an empty one; both skip the drop
    // and go on to the DELETE. SQLite's DROP is transactional, so table and catalogue row go
    // together or not at all.
    if (table_name && !table_name->empty()) {
      if (auto dropped =
              store.connection().exec("DROP TABLE IF EXISTS " + quote_sql_identifier(*table_name));
          !dropped)
        return store_failure(std::move(dropped).error());
    }
    auto remove = store.connection().prepare("DELETE FROM imported_files WHERE id = ?1");
    if (!remove) return store_failure(std::move(remove).error());
    if (auto bound = remove->bind_int64(1, id); !bound)
      return store_failure(std::move(bound).error());
    if (auto removed = remove->run(); !removed) return store_failure(std::move(removed).error());
  }
  // A failed COMMIT leaves the transaction open; the guard rolls it back.
  if (auto committed = transaction->commit(); !committed)
    return store_failure(std::move(committed).error());
  // The removal is already committed, so an error from here means that the list is out of date,
  // not that the file is still there.
  if (auto reloaded = reload_trend_metadata(store); !reloaded) return reloaded;
  (void)store.connection().exec(k_truncate_wal);
  return {};
}

StoreResult<> clear_trend_db(TrendLogStore& store) {
  Database& db = store.connection();
  auto transaction = Transaction::begin(db, TransactionKind::immediate);
  if (!transaction) return store_failure(std::move(transaction).error());
  // Goes by the cached list, which must match the catalogue: the rows that name the tables are
  // deleted next, and a table missed here would lose its entry.
  for (const auto& table : store.tables()) {
    if (auto dropped = db.exec("DROP TABLE IF EXISTS " + quote_sql_identifier(table.table_name));
        !dropped)
      return store_failure(std::move(dropped).error());
  }
  if (auto emptied = db.exec(
          "DELETE FROM imported_files;DELETE FROM trend_events;DELETE FROM imported_trend_chunks;");
      !emptied)
    return store_failure(std::move(emptied).error());
  // A failed COMMIT leaves the transaction open; the guard rolls it back.
  if (auto committed = transaction->commit(); !committed)
    return store_failure(std::move(committed).error());
  store.replace_tables({});
  (void)db.exec(k_truncate_wal);
  // VACUUM cannot run inside a transaction, hence its place after the commit. Dropping tables only
  // frees pages within the file; this rebuilds it without them. If it fails, the error is returned
  // although the data is already gone.
  if (auto vacuumed = db.exec("VACUUM;"); !vacuumed)
    return store_failure(std::move(vacuumed).error());
  return {};
}

void checkpoint_trend_db(TrendLogStore& store) { (void)store.connection().exec(k_truncate_wal); }

namespace {

// `text` between two `quote` characters, each one inside doubled.
std::string quoted_with(std::string_view text, char quote) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back(quote);
  for (char c : text) {
    // With a double quote as `quote`, a"b becomes "a""b"; without the doubling, the quote inside
    // would end the name early.
    if (c == quote) quoted.push_back(quote);
    quoted.push_back(c);
  }
  quoted.push_back(quote);
  return quoted;
}

}  // namespace

std::string quote_sql_identifier(std::string_view name) { return quoted_with(name, '"'); }

// Keeps the order, so the quoted name at an index belongs to the plain name at that index.
std::vector<std::string> quote_sql_identifiers(std::span<const std::string> names) {
  std::vector<std::string> quoted;
  quoted.reserve(names.size());
  for (const auto& name : names) quoted.push_back(quote_sql_identifier(name));
  return quoted;
}

// For text values, where SQL wants single quotes: it's becomes 'it''s'.
std::string quote_sql_literal(std::string_view text) { return quoted_with(text, '\''); }

}  // namespace corvane::trend
