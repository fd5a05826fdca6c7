/*
 * Wraps SQLite connections, prepared statements and transactions in owning types whose calls
 * answer a result. `Database::open` gives a connection, an encrypted one is keyed next, `prepare`
 * gives a `Statement` to bind and step, and a `Transaction` rolls back unless it was committed.
 * SQLite failures are turned into a `SqliteError` together with the connection's message. Those
 * that show an unreadable file also leave its path in a process-wide list, which callers query
 * with a mark taken earlier. `find_damage` puts these parts together to check one file.
 */
#include "core/sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include <openssl/crypto.h>

namespace corvane {
namespace {

// The latest damage notes of the process (see `damage_mark`).
class DamageNotes {
 public:
  static DamageNotes& instance() {
    static DamageNotes notes;
    return notes;
  }

  // Notes are numbered from 1, so a mark of 0 lies before all of them.
  DamageMark mark() const { return last_.load(); }

  // The number is taken and stored under the lock, so notes stand in the deque in rising order.
  // Only the latest 64 stay: after the 65th, notes 2 to 65 are left and a mark of 0 no longer
  // brings back the first.
  void note(std::filesystem::path file) {
    std::lock_guard lock(mutex_);
    notes_.push_back({last_.load() + 1, std::move(file)});
    last_.store(notes_.back().seq);
    if (notes_.size() > k_kept) notes_.pop_front();
  }

  // Answers each file once, in the order of its first note after `mark`, however often it was
  // noted.
  std::vector<std::filesystem::path> since(DamageMark mark) const {
    std::lock_guard lock(mutex_);
    std::vector<std::filesystem::path> files;
    for (const auto& note : notes_)
      if (note.seq > mark && std::find(files.begin(), files.end(), note.file) == files.end())
        files.push_back(note.file);
    return files;
  }

 private:
  static constexpr std::size_t k_kept = 64;
  struct Note {
    DamageMark seq;
    std::filesystem::path file;
  };
  mutable std::mutex mutex_;
  std::deque<Note> notes_;
  std::atomic<DamageMark> last_{0};
};

// A failure of connection `db`, noted when it shows damage.
SqliteError noted(sqlite3* db, SqliteError error) {
  // An in-memory or temporary database has no file name, so there is nothing to note for it.
  if (db != nullptr && error.is_unreadable_file()) {
    const char* file = sqlite3_db_filename(db, "main");
    if (file != nullptr && *file != '\0') DamageNotes::instance().note(file);
  }
  return error;
}

// Call this before anything else uses the connection, since a later call replaces its code and
// message. `rc` has to be the extended code for the comparison to match: a failed UNIQUE
// constraint is 2067 here, not the primary 19.
SqliteError error_of(sqlite3* db, int rc) {
  // The connection's message belongs to its last failure; without a connection (or when the
  // failure came from elsewhere) SQLite's generic text for the code is all there is.
  const char* text =
      db != nullptr && sqlite3_extended_errcode(db) == rc ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return noted(db, SqliteError{rc, text != nullptr ? text : "unknown error"});
}

Err<SqliteError> misuse(std::string message) {
  return Err(SqliteError{SQLITE_MISUSE, std::move(message)});
}

// True for empty text as well. A trailing SQL comment is not a separator, so `prepare` takes
// "SELECT 1; " but refuses "SELECT 1; -- x". The cast is needed because std::isspace is undefined
// for negative char values.
bool only_separators(std::string_view text) {
  for (char c : text)
    if (c != ';' && std::isspace(static_cast<unsigned char>(c)) == 0) return false;
  return true;
}

// SQLITE_OPEN_EXRESCODE makes the open call itself answer extended codes. Without
// SQLITE_OPEN_CREATE, `read_write` fails on a missing file. With `no_mutex` SQLite does not
// serialize calls, so the caller must keep two threads from using the connection at once.
int open_flags(OpenOptions options) {
  int flags = SQLITE_OPEN_EXRESCODE;
  switch (options.mode) {
    case OpenMode::read_only: flags |= SQLITE_OPEN_READONLY; break;
    case OpenMode::read_write: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::read_write_create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
  }
  if (options.uri) flags |= SQLITE_OPEN_URI;
  flags |= options.no_mutex ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX;
  return flags;
}

using Collation = std::function<int(std::string_view, std::string_view)>;

// SQLite gives the texts with their sizes and without a terminating zero. `compare` must not
// throw, as it is called from SQLite's C code, and must order the same texts the same way each
// time, or indexes built with it stop matching.
int call_collation(void* context, int left_size, const void* left, int right_size,
                   const void* right) {
  const auto& compare = *static_cast<Collation*>(context);
  return compare(std::string_view(static_cast<const char*>(left), left_size),
                 std::string_view(static_cast<const char*>(right), right_size));
}

// SQLite calls this when the collation is replaced or its connection closes.
void delete_collation(void* context) { delete static_cast<Collation*>(context); }

}  // namespace

// SQLITE_BUSY is a conflict with another connection, SQLITE_LOCKED one within the same connection
// or a shared cache.
bool SqliteError::is_busy() const {
  return primary_code() == SQLITE_BUSY || primary_code() == SQLITE_LOCKED;
}
bool SqliteError::is_constraint() const { return primary_code() == SQLITE_CONSTRAINT; }
bool SqliteError::is_interrupted() const { return primary_code() == SQLITE_INTERRUPT; }
bool SqliteError::is_not_a_database() const { return primary_code() == SQLITE_NOTADB; }
// SQLCipher answers SQLITE_NOTADB for a wrong key too, so that failure also counts as an
// unreadable file and is noted as one.
bool SqliteError::is_unreadable_file() const {
  return primary_code() == SQLITE_NOTADB || primary_code() == SQLITE_CORRUPT;
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

// The statement held so far is finalized before the other is taken over; finalizing null does
// nothing. Without the self check, assigning a statement to itself would finalize it and keep the
// dead pointer.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

SqliteResult<> Statement::check(int rc) const {
  if (rc == SQLITE_OK) return {};
  return Err(error_of(sqlite3_db_handle(stmt_), rc));
}

// The name includes its prefix character, as in ":id". SQLite numbers parameters from 1, so 0 can
// stand for an unknown name. The copy supplies the terminating zero the C call needs.
SqliteResult<int> Statement::index_of(std::string_view name) const {
  const std::string key(name);
  const int index = sqlite3_bind_parameter_index(stmt_, key.c_str());
  if (index == 0) return Err(SqliteError{SQLITE_RANGE, "no SQL parameter named " + key});
  return index;
}

SqliteResult<> Statement::bind_null(int index) { return check(sqlite3_bind_null(stmt_, index)); }

SqliteResult<> Statement::bind_int64(int index, std::int64_t value) {
  return check(sqlite3_bind_int64(stmt_, index, value));
}

SqliteResult<> Statement::bind_double(int index, double value) {
  return check(sqlite3_bind_double(stmt_, index, value));
}

// SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller may free it
// afterwards.
SqliteResult<> Statement::bind_text(int index, std::string_view value) {
  return check(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

// SQLITE_STATIC makes SQLite keep the pointer instead of a copy. The text must stay alive and
// unchanged until the parameter is bound again or cleared, or the statement is finalized; `reset`
// does not let go of it.
SqliteResult<> Statement::bind_text_unowned(int index, std::string_view value) {
  return check(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8));
}

SqliteResult<> Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  // A null pointer would bind NULL instead of an empty blob.
  static constexpr std::uint8_t empty = 0;
  return check(sqlite3_bind_blob64(stmt_, index, value.empty() ? &empty : value.data(),
                                   value.size(), SQLITE_TRANSIENT));
}

// The type held by `value` picks the overload, and with it the bind call. Text and blobs are
// copied, so `value` need not outlive the call.
SqliteResult<> Statement::bind_value(int index, const SqlValue& value) {
  struct Binder {
    Statement& self;
    int index;
    SqliteResult<> operator()(std::nullptr_t) { return self.bind_null(index); }
    SqliteResult<> operator()(std::int64_t v) { return self.bind_int64(index, v); }
    SqliteResult<> operator()(double v) { return self.bind_double(index, v); }
    SqliteResult<> operator()(const std::string& v) { return self.bind_text(index, v); }
    SqliteResult<> operator()(const std::vector<std::uint8_t>& v) {
      return self.bind_blob(index, v);
    }
  };
  return std::visit(Binder{*this, index}, value);
}

// The overloads by name look up the index and hand over to the overload by index. An unknown name
// binds nothing and answers the SQLITE_RANGE error of `index_of`.
SqliteResult<> Statement::bind_null(std::string_view name) {
  auto index = index_of(name);
  return index ? bind_null(*index) : Err(std::move(index).error());
}
SqliteResult<> Statement::bind_int64(std::string_view name, std::int64_t value) {
  auto index = index_of(name);
  return index ? bind_int64(*index, value) : Err(std::move(index).error());
}
SqliteResult<> Statement::bind_double(std::string_view name, double value) {
  auto index = index_of(name);
  return index ? bind_double(*index, value) : Err(std::move(index).error());
}
SqliteResult<> Statement::bind_text(std::string_view name, std::string_view value) {
  auto index = index_of(name);
  return index ? bind_text(*index, value) : Err(std::move(index).error());
}
SqliteResult<> Statement::bind_blob(std::string_view name, std::span<const std::uint8_t> value) {
  auto index = index_of(name);
  return index ? bind_blob(*index, value) : Err(std::move(index).error());
}
SqliteResult<> Statement::bind_value(std::string_view name, const SqlValue& value) {
  auto index = index_of(name);
  return index ? bind_value(*index, value) : Err(std::move(index).error());
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

// Sets every parameter back to NULL. `reset` leaves the bindings in place, so a statement that is
// run again keeps old values unless they are bound anew or cleared here.
void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

// After `row` the columns can be read until the next step or reset. A statement left at a row
// stays active and can hold its read lock, so reset or destroy it when no more rows are wanted.
SqliteResult<StepResult> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return StepResult::row;
  if (rc == SQLITE_DONE) return StepResult::done;
  return Err(error_of(sqlite3_db_handle(stmt_), rc));
}

// Steps to the end and drops any rows. Both ways out reset the statement, so it releases its locks
// and can run again with the same bindings; the error was already taken by `step`, so the reset
// does not lose it.
SqliteResult<> Statement::run() {
  for (;;) {
    auto stepped = step();
    if (!stepped) {
      reset();
      return Err(std::move(stepped).error());
    }
    if (*stepped == StepResult::done) break;
  }
  reset();
  return {};
}

void Statement::reset() {
  // The code sqlite3_reset returns repeats the last step's failure, already reported there.
  sqlite3_reset(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name != nullptr ? name : "";
}

// Ask for the type before reading the value: a read that converts the column, such as text from an
// integer, leaves the type SQLite reports undefined.
ColumnType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return ColumnType::integer;
    case SQLITE_FLOAT: return ColumnType::real;
    case SQLITE_TEXT: return ColumnType::text;
    case SQLITE_BLOB: return ColumnType::blob;
    default: return ColumnType::null;
  }
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

// The text is fetched before its size because fetching may convert the value, and the size must be
// that of the converted text. NULL and empty text both give an empty string; `column_type` tells
// them apart.
std::string Statement::column_text(int index) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  return text != nullptr ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

// SQLite gives a null pointer for an empty blob as well as for NULL, so both come out as an empty
// vector.
std::vector<std::uint8_t> Statement::column_blob(int index) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  if (data == nullptr) return {};
  return std::vector<std::uint8_t>(data, data + size);
}

// Unlike the typed readers, this keeps NULL apart from empty text and blobs, as a null pointer
// value that `bind_value` turns back into NULL.
SqlValue Statement::column_value(int index) const {
  switch (column_type(index)) {
    case ColumnType::integer: return column_int64(index);
    case ColumnType::real: return column_double(index);
    case ColumnType::text: return column_text(index);
    case ColumnType::blob: return column_blob(index);
    case ColumnType::null: break;
  }
  return nullptr;
}

// The text as it was prepared, with parameter names in place of the bound values.
std::string Statement::sql() const {
  const char* text = sqlite3_sql(stmt_);
  return text != nullptr ? text : "";
}

// ---- Database ----

SqliteResult<Database> Database::open(const std::filesystem::path& path, OpenOptions options) {
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &handle, open_flags(options), nullptr);
  Database db(handle);  // closes the handle SQLite hands back even when opening failed
  if (rc != SQLITE_OK) return Err(error_of(handle, rc));
  sqlite3_extended_result_codes(handle, 1);
  return db;
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// A `Statement` may outlive its `Database`: close_v2 keeps the connection open behind the scenes
// until the last statement is finalized.
Database::~Database() { sqlite3_close_v2(db_); }

SqliteResult<> Database::close() {
  // close_v2 defers the close while statements are alive, so it only fails on misuse.
  const int rc = sqlite3_close_v2(std::exchange(db_, nullptr));
  // `db_` is already null and the handle given up, so only the generic text for the code can be
  // used.
  if (rc != SQLITE_OK) return Err(error_of(nullptr, rc));
  return {};
}

SqliteResult<> Database::check(int rc) const {
  if (rc == SQLITE_OK) return {};
  return Err(error_of(db_, rc));
}

// Must come before any other statement on the connection. Setting the key succeeds even if it does
// not fit the file; the probe has to read the schema and then fails, normally with SQLITE_NOTADB.
SqliteResult<> Database::apply_key(std::span<const char> key_text) {
  // sqlite3_key_v2 is what "PRAGMA key" calls, without the key text passing through the
  // SQL parser and its buffers.
  if (auto keyed =
          check(sqlite3_key_v2(db_, "main", key_text.data(), static_cast<int>(key_text.size())));
      !keyed)
    return keyed;
  // SQLCipher reads nothing until the first statement: a wrong key shows up here.
  auto probe = prepare("SELECT count(*) FROM sqlite_schema");
  if (!probe) return Err(std::move(probe).error());
  return probe->run();
}

// Writes the key as x'...' with 64 hex digits, the form that SQLCipher takes as the key itself
// rather than as a passphrase to derive one from.
SqliteResult<> Database::key_raw(std::span<const std::uint8_t> key) {
  constexpr std::size_t key_size = 32;
  if (key.size() != key_size)
    return misuse("a raw database key must be 32 bytes, not " + std::to_string(key.size()));
  static constexpr char digits[] = "0123456789abcdef";
  // 2 characters for x', 64 digits and the closing quote make 67. There is no terminating zero, as
  // `apply_key` passes the length along.
  std::array<char, 2 + 2 * key_size + 1> text{};
  text.front() = 'x';
  text[1] = '\'';
  for (std::size_t i = 0; i < key_size; ++i) {
    // High half first: a byte 0x3f at i = 1 puts '3' at position 4 and 'f' at position 5.
    text[2 + 2 * i] = digits[key[i] >> 4];
    text[3 + 2 * i] = digits[key[i] & 0xf];
  }
  text.back() = '\'';
  auto keyed = apply_key(text);
  // Wipes the hex copy whether or not keying worked. OPENSSL_cleanse is used because a plain
  // memset on a buffer about to die may be optimized away. The caller's own `key` is left
  // untouched.
  OPENSSL_cleanse(text.data(), text.size());
  return keyed;
}

SqliteResult<> Database::key_passphrase(std::string_view passphrase) {
  if (passphrase.empty()) return misuse("an empty passphrase leaves the database unencrypted");
  return apply_key(passphrase);
}

// Runs several statements in one text and drops their rows. It stops at the first failure, and
// what ran before stays in effect unless a transaction around it is rolled back.
SqliteResult<> Database::exec(std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  SqliteError error{rc, message != nullptr ? message : sqlite3_errstr(rc)};
  // SQLite allocated the message, so it must be freed with its own function, and only after
  // `error` was built from it. Freeing null does nothing.
  sqlite3_free(message);
  return Err(noted(db_, std::move(error)));
}

SqliteResult<Statement> Database::prepare(std::string_view sql) {
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return misuse("SQL text too long");
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  // Owns the statement from here on, so the refusals below finalize it too.
  Statement statement(stmt);
  if (rc != SQLITE_OK) return Err(error_of(db_, rc));
  // Empty text or a lone comment compiles without error but yields no statement.
  if (stmt == nullptr) return misuse("no SQL statement in \"" + std::string(sql) + "\"");
  // `tail` points into `sql` just past the first statement. For "SELECT 1; SELECT 2" the offset is
  // 9 and the rest, " SELECT 2", is refused, so a second statement is not silently skipped.
  const auto rest = sql.substr(static_cast<std::size_t>(tail - sql.data()));
  if (!only_separators(rest))
    return misuse("more than one SQL statement given to prepare: \"" + std::string(rest) + "\"");
  return statement;
}

SqliteResult<std::optional<std::string>> Database::pragma(std::string_view pragma) {
  auto statement = prepare("PRAGMA " + std::string(pragma));
  if (!statement) return Err(std::move(statement).error());
  auto stepped = statement->step();
  if (!stepped) return Err(std::move(stepped).error());
  if (*stepped == StepResult::done) return std::optional<std::string>();
  auto answer = std::optional<std::string>(statement->column_text(0));
  // Some pragmas (quick_check, foreign_key_check) go on producing rows: drain them so that
  // the statement's effects are complete.
  while (true) {
    auto next = statement->step();
    if (!next) return Err(std::move(next).error());
    if (*next == StepResult::done) break;
  }
  return answer;
}

SqliteResult<> Database::set_foreign_keys(bool on) {
  auto answer = pragma(on ? "foreign_keys=ON" : "foreign_keys=OFF");
  if (!answer) return Err(std::move(answer).error());
  return {};
}

// Answers "ok" when the check finds nothing, otherwise only the first row of findings.
SqliteResult<std::string> Database::quick_check() {
  auto answer = pragma("quick_check");
  if (!answer) return Err(std::move(answer).error());
  return answer->value_or("");
}

SqliteResult<std::string> Database::cipher_version() {
  auto answer = pragma("cipher_version");
  if (!answer) return Err(std::move(answer).error());
  return answer->value_or("");
}

SqliteResult<> Database::set_busy_timeout(std::chrono::milliseconds timeout) {
  // SQLite takes an int. A negative timeout becomes 0, which turns waiting off, and 30 days
  // (2592000000 ms) becomes 2147483647 ms.
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0,
                                                             std::numeric_limits<int>::max());
  return check(sqlite3_busy_timeout(db_, static_cast<int>(ms)));
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// Counts the rows of the latest INSERT, UPDATE or DELETE, without those changed by triggers. Other
// statements leave the number as it was, so read it right after the change.
std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

// False while a transaction is open. `Transaction` uses this to notice that SQLite has already
// ended one by itself.
bool Database::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

// May be called from another thread, provided the connection is not closed meanwhile. Running
// statements then fail with SQLITE_INTERRUPT.
void Database::interrupt() { sqlite3_interrupt(db_); }

SqliteResult<> Database::check_writable() {
  // A main file SQLite opened read-only turns BEGIN IMMEDIATE into a read transaction.
  if (sqlite3_db_readonly(db_, "main") == 1)
    return Err(SqliteError{SQLITE_READONLY, sqlite3_errstr(SQLITE_READONLY)});
  // BEGIN IMMEDIATE takes the write lock without changing anything, and ROLLBACK gives it back. If
  // the first fails, `exec` stops and there is nothing to roll back. It also fails while another
  // connection is writing, or inside an open transaction.
  return exec("BEGIN IMMEDIATE;ROLLBACK;");
}

// Normally the last connection to close copies the WAL into the main file and deletes it. After
// this call the WAL stays and may hold committed data, so it must be kept together with the main
// file.
void Database::leave_wal_on_close() {
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

SqliteResult<> Database::create_collation(
    const std::string& name, std::function<int(std::string_view, std::string_view)> compare) {
  if (!compare) return misuse("collation " + name + " has no comparison");
  auto owned = std::make_unique<Collation>(std::move(compare));
  // On failure SQLite calls the destructor itself, so ownership passes either way.
  const int rc = sqlite3_create_collation_v2(db_, name.c_str(), SQLITE_UTF8, owned.release(),
                                             call_collation, delete_collation);
  return check(rc);
}

// ---- Transaction ----

SqliteResult<Transaction> Transaction::begin(Database& db, TransactionKind kind) {
  // Plain BEGIN takes no lock until the first access, so a later write can still fail as busy;
  // BEGIN IMMEDIATE meets that conflict here.
  const char* sql = kind == TransactionKind::immediate   ? "BEGIN IMMEDIATE"
                    : kind == TransactionKind::exclusive ? "BEGIN EXCLUSIVE"
                                                         : "BEGIN";
  if (auto begun = db.exec(sql); !begun) return Err(std::move(begun).error());
  // Keeps a pointer to `db`, which must neither be moved nor destroyed before the transaction
  // ends.
  return Transaction(db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

// A transaction still open here is rolled back before the other one is taken over.
Transaction& Transaction::operator=(Transaction&& other) noexcept {
  if (this != &other) {
    roll_back_quietly();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Transaction::~Transaction() { roll_back_quietly(); }

// After a failure that leaves the transaction open, such as a busy database, `db_` stays set: the
// caller can commit again or roll back, and the destructor still rolls back if neither happens.
SqliteResult<> Transaction::commit() {
  if (db_ == nullptr) return misuse("the transaction has already ended");
  auto committed = db_->exec("COMMIT");
  // Some failures (a full disk, an I/O error) make SQLite roll back by itself.
  if (committed || db_->autocommit()) db_ = nullptr;
  return committed;
}

// `db_` is cleared first, so this object counts as ended whatever ROLLBACK answers. If SQLite has
// already rolled back, a further ROLLBACK would fail for want of a transaction, so that case
// answers success.
SqliteResult<> Transaction::rollback() {
  if (db_ == nullptr) return misuse("the transaction has already ended");
  auto* db = std::exchange(db_, nullptr);
  if (db->autocommit()) return {};
  return db->exec("ROLLBACK");
}

// Serves the destructor and move assignment, which cannot report an error, so a failed ROLLBACK is
// dropped.
void Transaction::roll_back_quietly() {
  if (db_ == nullptr) return;
  auto* db = std::exchange(db_, nullptr);
  if (!db->autocommit()) (void)db->exec("ROLLBACK");
}

// Asks a throwaway in-memory database, so no file is touched. If that fails or gives no version,
// the text goes without the cipher's number.
std::string sql_engine_version() {
  std::string version = "SQLCipher";
  if (auto db = Database::open(":memory:")) {
    if (auto cipher = db->cipher_version(); cipher && !cipher->empty()) version += " " + *cipher;
  }
  return version + " on SQLite " + sqlite3_libversion();
}

// Take the mark before the work to be watched and pass it to `files_damaged_since` afterwards.
// Damage noted by other threads in between is included.
DamageMark damage_mark() { return DamageNotes::instance().mark(); }

std::vector<std::filesystem::path> files_damaged_since(DamageMark mark) {
  return DamageNotes::instance().since(mark);
}

bool names_file_in(std::span<const std::filesystem::path> noted,
                   const std::filesystem::path& path) {
  std::error_code ignored;
  // Both paths are resolved first, so that links and ".." do not make one file look like two.
  const auto wanted = std::filesystem::weakly_canonical(path, ignored);
  return std::any_of(noted.begin(), noted.end(), [&](const std::filesystem::path& file) {
    const auto name = std::filesystem::weakly_canonical(file, ignored);
    // True when all components of `wanted` open the noted path, so a directory matches the files
    // below it: /data/a matches /data/a/x.db but not /data/ab.db, since whole components are
    // compared.
    return std::mismatch(wanted.begin(), wanted.end(), name.begin(), name.end()).first ==
           wanted.end();
  });
}

std::optional<SqliteError> find_damage(const std::filesystem::path& path,
                                       std::span<const std::uint8_t> key) {
  const auto damage = [](SqliteError error) -> std::optional<SqliteError> {
    if (error.is_unreadable_file()) return error;
    return std::nullopt;
  };
  auto db = Database::open(path, {.mode = OpenMode::read_only});
  if (!db) return damage(std::move(db).error());
  // An empty key means a plain database, which has no page authentication to check.
  if (!key.empty()) {
    if (auto keyed = db->key_raw(key); !keyed) return damage(std::move(keyed).error());
    // SQLCipher names each page whose authentication fails; the pages it wipes for that
    // would reach the quick check only as "out of memory".
    auto pages = db->pragma("cipher_integrity_check");
    if (!pages) return damage(std::move(pages).error());
    if (*pages) return SqliteError{SQLITE_CORRUPT, **pages};
  }
  auto checked = db->quick_check();
  if (!checked) return damage(std::move(checked).error());
  if (*checked == "ok") return std::nullopt;
  // One line for the page: "Tree 6 page 6: btreeInitPage() returns error code 11".
  std::string found = std::move(*checked);
  // SQLite may put a heading line before the findings. Once it is cut, the text starts at "Tree 6
  // page 6: ...", and the line breaks left become spaces to keep it on one line.
  if (constexpr std::string_view main = "*** in database main ***\n"; found.starts_with(main))
    found.erase(0, main.size());
  std::replace(found.begin(), found.end(), '\n', ' ');
  return SqliteError{SQLITE_CORRUPT, std::move(found)};
}

}  // namespace corvane
