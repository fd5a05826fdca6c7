#pragma once
// A thin C++ layer over the SQLCipher build of SQLite that the program links statically.
// `Database` is one connection, `Statement` one prepared statement, `Transaction` a guard that
// rolls back unless committed. Failures are `SqliteError` values carrying SQLite's extended
// result code and its message text.
//
// A connection and its statements are used by one thread at a time; only
// `Database::interrupt` may be called from another thread.
//
//   auto db = Database::open(path);
//   if (!db) return Err(db.error());
//   if (auto keyed = db->key_raw(key); !keyed) return Err(keyed.error());
//   auto insert = db->prepare("INSERT INTO t(name) VALUES (?1)");
//   insert->bind_text(1, "x");
//   insert->run();

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace corvane {

struct SqliteError {
  int code = 0;  // extended result code (SQLITE_BUSY_SNAPSHOT, SQLITE_CONSTRAINT_UNIQUE, ...)
  std::string message;  // SQLite's own text, e.g. "file is not a database"

  int primary_code() const { return code & 0xff; }
  // The file is locked by another connection (SQLITE_BUSY or SQLITE_LOCKED).
  bool is_busy() const;
  bool is_constraint() const;
  bool is_interrupted() const;
  // SQLITE_NOTADB: not an SQLite file, or an encrypted one opened with the wrong key.
  bool is_not_a_database() const;
  // SQLITE_NOTADB or SQLITE_CORRUPT: the bytes in the file cannot be read as a database
  // (a busy, missing or unopenable file is not this).
  bool is_unreadable_file() const;
};

template <class T = void>
using SqliteResult = Result<T, SqliteError>;

// A value of one SQL column or parameter.
using SqlValue =
    std::variant<std::nullptr_t, std::int64_t, double, std::string, std::vector<std::uint8_t>>;

enum class ColumnType { integer, real, text, blob, null };

enum class StepResult { row, done };

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in SQL ("?1"); names include their prefix (":id").
  SqliteResult<> bind_null(int index);
  SqliteResult<> bind_int64(int index, std::int64_t value);
  SqliteResult<> bind_double(int index, double value);
  SqliteResult<> bind_text(int index, std::string_view value);
  // Binds without copying: `value` must stay unchanged until the statement is reset and
  // the parameter rebound or cleared. For bulk inserts.
  SqliteResult<> bind_text_unowned(int index, std::string_view value);
  SqliteResult<> bind_blob(int index, std::span<const std::uint8_t> value);
  SqliteResult<> bind_value(int index, const SqlValue& value);

  SqliteResult<> bind_null(std::string_view name);
  SqliteResult<> bind_int64(std::string_view name, std::int64_t value);
  SqliteResult<> bind_double(std::string_view name, double value);
  SqliteResult<> bind_text(std::string_view name, std::string_view value);
  SqliteResult<> bind_blob(std::string_view name, std::span<const std::uint8_t> value);
  SqliteResult<> bind_value(std::string_view name, const SqlValue& value);

  int parameter_count() const;
  // Sets every parameter back to NULL.
  void clear_bindings();

  // One step: `row` when a row is ready to read, `done` when the statement has finished.
  SqliteResult<StepResult> step();
  // Steps until the statement is done (rows are discarded), then resets it.
  SqliteResult<> run();
  // Makes the statement ready to run again; bindings are kept.
  void reset();

  // Columns of the current row, numbered from 0. Reads convert as SQLite does
  // (NULL reads as 0, "" or an empty blob); check `column_type` where NULL matters.
  int column_count() const;
  std::string column_name(int index) const;
  ColumnType column_type(int index) const;
  bool column_is_null(int index) const { return column_type(index) == ColumnType::null; }
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  std::string column_text(int index) const;
  std::vector<std::uint8_t> column_blob(int index) const;
  SqlValue column_value(int index) const;

  std::string sql() const;
  sqlite3_stmt* native_handle() const { return stmt_; }

 private:
  friend class Database;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  SqliteResult<> check(int rc) const;
  SqliteResult<int> index_of(std::string_view name) const;

  sqlite3_stmt* stmt_ = nullptr;
};

enum class OpenMode { read_only, read_write, read_write_create };

struct OpenOptions {
  OpenMode mode = OpenMode::read_write_create;
  bool uri = false;       // accept "file:" URIs as the path
  bool no_mutex = false;  // skip SQLite's per-connection mutex (one thread uses the connection)
};

class Database {
 public:
  // Opens (or, with read_write_create, creates) the file at `path`; ":memory:" gives an
  // in-memory database. An encrypted file must be keyed before anything else is done with it.
  static SqliteResult<Database> open(const std::filesystem::path& path, OpenOptions options = {});

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  // Closes the connection; statements still alive keep it until they are destroyed.
  ~Database();

  // Keys the connection with a raw 256-bit key (the "x'<64 hex digits>'" form, no key
  // derivation), then reads the schema so that a wrong key fails here with SQLITE_NOTADB.
  // The key's hex copy is wiped before returning.
  SqliteResult<> key_raw(std::span<const std::uint8_t> key);
  // Keys the connection with a passphrase (SQLCipher derives the key with PBKDF2), then
  // checks it as `key_raw` does.
  SqliteResult<> key_passphrase(std::string_view passphrase);

  // Runs one or more statements separated by ";"; result rows are discarded.
  SqliteResult<> exec(std::string_view sql);
  // Prepares exactly one statement; text after it other than white space and ";" is refused.
  SqliteResult<Statement> prepare(std::string_view sql);

  // Runs "PRAGMA <pragma>" and answers column 0 of its first row as text, or none when it
  // answers no row. `pragma` is program text ("journal_mode=WAL"), never outside input.
  SqliteResult<std::optional<std::string>> pragma(std::string_view pragma);
  SqliteResult<> set_foreign_keys(bool on);
  // The first line of "PRAGMA quick_check": "ok" for a sound file.
  SqliteResult<std::string> quick_check();
  // "PRAGMA cipher_version", e.g. "4.14.0 community".
  SqliteResult<std::string> cipher_version();

  SqliteResult<> set_busy_timeout(std::chrono::milliseconds timeout);
  std::int64_t last_insert_rowid() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // True outside an explicit transaction.
  bool autocommit() const;
  // Fails as a write would ("attempt to write a readonly database") when SQLite could open
  // the database only for reading although writing was asked for: its file or file system
  // takes no writes, or its write-ahead log can only be read. Takes the write lock for a
  // moment, waiting as long as the busy timeout says.
  SqliteResult<> check_writable();
  // Makes the running statement fail with SQLITE_INTERRUPT. Safe from any thread.
  void interrupt();

  // Registers a collation for UTF-8 text. `compare` answers <0, 0 or >0 and must order
  // consistently; the connection owns it until it closes or the name is registered again.
  SqliteResult<> create_collation(const std::string& name,
                                  std::function<int(std::string_view, std::string_view)> compare);

  // Closing then leaves the write-ahead log as it is instead of copying it into the file
  // first, so that a file about to be set aside keeps its bytes.
  void leave_wal_on_close();

  SqliteResult<> close();
  sqlite3* native_handle() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  SqliteResult<> check(int rc) const;
  SqliteResult<> apply_key(std::span<const char> key_text);

  sqlite3* db_ = nullptr;
};

enum class TransactionKind { deferred, immediate, exclusive };

// BEGIN on construction; ROLLBACK on destruction unless committed. The database must outlive
// the guard and stay where it is (not be moved) meanwhile.
class Transaction {
 public:
  static SqliteResult<Transaction> begin(Database& db,
                                         TransactionKind kind = TransactionKind::deferred);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&& other) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // A failed COMMIT (for example SQLITE_BUSY) leaves the transaction open: commit can be
  // tried again, and destruction rolls it back.
  SqliteResult<> commit();
  SqliteResult<> rollback();
  bool active() const { return db_ != nullptr; }

 private:
  explicit Transaction(Database& db) : db_(&db) {}
  void roll_back_quietly();

  Database* db_ = nullptr;
};

// "SQLCipher 4.14.0 community on SQLite 3.51.3": the engine linked into this program.
std::string sql_engine_version();

// Damage met on the way: every failure with SQLITE_CORRUPT or SQLITE_NOTADB, on any
// connection of the process, is noted with the file it came from, so that a store whose
// operation failed can ask whether its file showed damage since the operation began:
//
//   const auto mark = damage_mark();
//   auto listed = list_imported_files(store);  // "database disk image is malformed"
//   if (!listed && names_file_in(files_damaged_since(mark), store.path()))
//     if (auto damage = find_damage(store.path())) ...  // set the file aside
//
// A note is a hint, not proof: it may come from a connection still reading a file that was
// set aside since, so a store confirms with `find_damage` before it acts. Only the latest
// notes are kept.
using DamageMark = std::uint64_t;
DamageMark damage_mark();
// Each file noted since `mark`, once, as SQLite names it (an absolute path, links
// resolved).
std::vector<std::filesystem::path> files_damaged_since(DamageMark mark);
// Whether `noted` (from `files_damaged_since`) names the file at `path` (or, for a folder,
// a file in it), however each spells it.
bool names_file_in(std::span<const std::filesystem::path> noted, const std::filesystem::path& path);

// What a fresh read-only look at the database file at `path` finds damaged, reading every
// page: SQLCipher's page check first when `key` (32 raw key bytes) is given, then SQLite's
// quick check. None for a sound file, and for one that cannot be looked at now (missing,
// locked): only damage answers. As long as the file is large, so is the look: it is for a
// file whose damage was already met, never for every start.
std::optional<SqliteError> find_damage(const std::filesystem::path& path,
                                       std::span<const std::uint8_t> key = {});

}  // namespace corvane
