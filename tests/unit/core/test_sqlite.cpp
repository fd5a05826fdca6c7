/*
 * Runs the SQLite wrapper against real databases, in memory or in a temporary folder, and compares
 * results, error codes and bytes on disk. The helpers open a connection, run SQL and read one text
 * value, so a test body is mostly SQL and expectations. Tests that look at a file or reopen it
 * keep the first connection in an inner scope, because it has to be closed before the next step. A
 * key has to be set straight after opening, before the first statement that reads the file. The
 * damage tests go further and change bytes in a closed file before looking at it again.
 */
#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/hex.hpp"
#include "core/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads in binary mode, so the string holds the exact bytes, including NUL bytes. A file that
// cannot be opened gives an empty string.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Database open_or_fail(const fs::path& path, OpenOptions options = {}) {
  auto db = Database::open(path, options);
  // ADD_FAILURE is used because the ASSERT macros return void and cannot stand in a function that
  // returns a value.
  if (!db) ADD_FAILURE() << "open " << path << ": " << db.error().message;
  return std::move(db).value();
}

void exec_or_fail(Database& db, std::string_view sql) {
  auto done = db.exec(sql);
  // A failed ASSERT returns from this helper only. The calling test records the failure and goes
  // on with its next line.
  ASSERT_TRUE(done) << sql << ": " << done.error().message;
}

// Answers column 0 of the first row as text, so numbers compare as strings such as "42". Later
// rows are ignored.
std::optional<std::string> text_of(Database& db, std::string_view sql) {
  auto statement = db.prepare(sql);
  if (!statement) {
    ADD_FAILURE() << sql << ": " << statement.error().message;
    return std::nullopt;
  }
  auto stepped = statement->step();
  // No row and a failed step both give nullopt without a message. The caller's comparison with a
  // text then fails and shows it.
  if (!stepped || *stepped != StepResult::row) return std::nullopt;
  return statement->column_text(0);
}

std::vector<std::uint8_t> key_of(std::uint8_t seed) {
  std::vector<std::uint8_t> key(32);
  // The sum is cut to one byte. Seed 1 gives 1, 8, 15 and so on up to 218, and two different seeds
  // differ in every byte.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i * 7);
  return key;
}

// Runs a command and answers its standard output.
std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  // Without a pipe the answer is empty, which the caller's comparison with the expected text
  // rejects.
  if (pipe == nullptr) return output;
  // fgets takes at most 255 characters at a time. A longer line arrives in pieces and is joined
  // again in output.
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
  ::pclose(pipe);
  return output;
}

// ---- encryption ----

struct KeyCase {
  // Serves both as the suffix of the test name and as the printed form of the parameter.
  const char* name;
  // Applied twice by the test: once to create the file and once to reopen it.
  std::function<SqliteResult<>(Database&)> right_key;
  // Has to be close to the right key yet different, since the test expects it to be refused.
  std::function<SqliteResult<>(Database&)> wrong_key;
};

// Without this operator GoogleTest would print the raw bytes of the struct in its failure
// messages.
std::ostream& operator<<(std::ostream& out, const KeyCase& key_case) {
  return out << key_case.name;
}

// Has no state of its own. It only gives TEST_P access to the KeyCase through GetParam.
class KeyedDatabase : public ::testing::TestWithParam<KeyCase> {};

// Opens the same path four times: to create it, with the right key, with the wrong key and with no
// key.
TEST_P(KeyedDatabase, HasNoPlainHeaderAndReopensOnlyWithItsKey) {
  corvane::testing::TempDir dir;
  const auto path = dir / "keyed.sqlite";
  {
    auto db = open_or_fail(path);
    auto keyed = GetParam().right_key(db);
    ASSERT_TRUE(keyed) << keyed.error().message;
    exec_or_fail(db, "CREATE TABLE secrets(v TEXT); INSERT INTO secrets VALUES ('plain marker')");
  }

  const auto bytes = file_bytes(path);
  // Checked first and fatally, because the searches below would find nothing in an empty file and
  // so pass without proving anything.
  ASSERT_GE(bytes.size(), 4096u);
  // The length 16 is given because the header ends in a NUL byte: 15 visible characters plus that
  // one. Without the length the string would stop before it.
  EXPECT_NE(bytes.substr(0, 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(bytes.find("plain marker"), std::string::npos);
  // The schema text is looked for as well as the row, as SQLite stores the CREATE statement in the
  // file too.
  EXPECT_EQ(bytes.find("CREATE TABLE"), std::string::npos);

  {
    auto db = open_or_fail(path);
    auto keyed = GetParam().right_key(db);
    ASSERT_TRUE(keyed) << keyed.error().message;
    EXPECT_EQ(text_of(db, "SELECT v FROM secrets"), "plain marker");
  }
  {
    auto db = open_or_fail(path);
    auto keyed = GetParam().wrong_key(db);
    // The key call itself reports the wrong key, so a caller learns of it before running any
    // query.
    ASSERT_FALSE(keyed);
    EXPECT_TRUE(keyed.error().is_not_a_database()) << keyed.error().message;
    EXPECT_EQ(keyed.error().message, "file is not a database");
  }
  {
    auto db = open_or_fail(path);
    auto read = db.prepare("SELECT v FROM secrets");
    // With no key set, opening succeeds and the failure appears here, since compiling the query
    // needs the schema from the first page.
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is_not_a_database());
  }
}

// The passphrases differ only by a trailing space, which shows that it counts. The last lambda
// turns the case name into the test suffix, so names may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyedDatabase,
    ::testing::Values(KeyCase{"raw", [](Database& db) { return db.key_raw(key_of(1)); },
                              [](Database& db) { return db.key_raw(key_of(2)); }},
                      KeyCase{"passphrase",
                              [](Database& db) { return db.key_passphrase("correct horse"); },
                              [](Database& db) { return db.key_passphrase("correct horse "); }}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// A plain TEST can share this suite name because the parameterized tests are registered under
// Keys/KeyedDatabase.
TEST(KeyedDatabase, RawKeyIsTheSameAsThePragmaKeyBlobForm) {
  corvane::testing::TempDir dir;
  const auto path = dir / "raw.sqlite";
  {
    auto db = open_or_fail(path);
    ASSERT_TRUE(db.key_raw(key_of(9)));
    exec_or_fail(db, "CREATE TABLE t(x); INSERT INTO t VALUES (42)");
  }
  auto db = open_or_fail(path);
  // Builds a quoted blob literal of 64 hex digits for the 32 bytes. Key bytes 9, 16 and 23 become
  // 091017 at its start. It runs before the first read, as a key must.
  exec_or_fail(db, "PRAGMA key = \"x'" + hex_encode(key_of(9)) + "'\"");
  EXPECT_EQ(text_of(db, "SELECT x FROM t"), "42");
}

TEST(KeyedDatabase, RefusesKeysOfTheWrongSize) {
  auto db = open_or_fail(":memory:");
  // A raw key has 32 bytes. The sizes cover an empty key, half the length, and one byte too few
  // and too many.
  for (std::size_t size : {0u, 16u, 31u, 33u}) {
    auto keyed = db.key_raw(std::vector<std::uint8_t>(size, 1));
    ASSERT_FALSE(keyed) << size;
    EXPECT_EQ(keyed.error().primary_code(), 21) << size;  // SQLITE_MISUSE
  }
  EXPECT_FALSE(db.key_passphrase(""));
}

TEST(SqlEngine, IsSqlCipher4OnAModernSqlite) {
  auto db = open_or_fail(":memory:");
  auto version = db.cipher_version();
  ASSERT_TRUE(version) << version.error().message;
  EXPECT_EQ(version->substr(0, 2), "4.") << *version;
  // This is a comparison of texts: 3.51.0 passes because it extends 3.51, while 3.46.1 fails at
  // the 4 against the 5.
  EXPECT_EQ(text_of(db, "SELECT sqlite_version() >= '3.51'"), "1");
  EXPECT_NE(sql_engine_version().find("SQLCipher 4."), std::string::npos) << sql_engine_version();
}

TEST(SqlEngine, RunsUpsertWindowFunctionsAndJson) {
  auto db = open_or_fail(":memory:");
  exec_or_fail(db, R"(
    CREATE TABLE counts(name TEXT PRIMARY KEY, n INTEGER NOT NULL);
    INSERT INTO counts VALUES ('a', 1), ('b', 5);
    INSERT INTO counts VALUES ('a', 1) ON CONFLICT(name) DO UPDATE SET n = n + excluded.n;)");
  // The second insert of 'a' meets the existing row, so n becomes 1 + 1 and no row is added.
  EXPECT_EQ(text_of(db, "SELECT n FROM counts WHERE name = 'a'"), "2");
  // By n descending, b with 5 has rank 1 and a with 2 has rank 2. The order by name then puts a
  // first, which gives 2,1.
  EXPECT_EQ(text_of(db,
                    "SELECT group_concat(r, ',') FROM (SELECT rank() OVER (ORDER BY n DESC) "
                    "AS r FROM counts ORDER BY name)"),
            "2,1");
  EXPECT_EQ(text_of(db, R"(SELECT json_extract('{"raw":{"level":"warn"}}', '$.raw.level'))"),
            "warn");
}

TEST(SqlEngine, UnkeyedFileIsPlainSqliteThatTheSystemCliReads) {
  // The check needs a second, independent SQLite program, so it is skipped rather than failed
  // where there is none.
  if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "/usr/bin/sqlite3 is not installed";
  corvane::testing::TempDir dir;
  const auto path = dir / "plain.sqlite";
  {
    auto db = open_or_fail(path);
    exec_or_fail(db, "CREATE TABLE t(x TEXT); INSERT INTO t VALUES ('hello'), ('world')");
  }
  EXPECT_EQ(file_bytes(path).substr(0, 16), std::string("SQLite format 3\0", 16));
  // The two statements print one line each: the joined rows, then the answer of the integrity
  // check. The quotes keep the path and the SQL each one shell argument.
  EXPECT_EQ(run_command("/usr/bin/sqlite3 '" + path.string() +
                        "' 'SELECT group_concat(x) FROM t; PRAGMA integrity_check;'"),
            "hello,world\nok\n");
}

// ---- statements ----

TEST(Statement, BindsAndReadsEveryTypeByIndexAndByName) {
  auto db = open_or_fail(":memory:");
  exec_or_fail(db, "CREATE TABLE v(i INTEGER, r REAL, t TEXT, b BLOB, n)");
  const std::vector<std::uint8_t> blob = {0, 1, 0xfe, 0xff};
  // The length keeps all 10 bytes: 3, the NUL and 6 more. Built from the literal alone, the string
  // would end at "nul".
  const std::string text("nul\0inside", 10);

  auto by_index = db.prepare("INSERT INTO v VALUES (?1, ?2, ?3, ?4, ?5)");
  ASSERT_TRUE(by_index) << by_index.error().message;
  EXPECT_EQ(by_index->parameter_count(), 5);
  // Parameter indexes start at 1, while the column indexes used further down start at 0.
  ASSERT_TRUE(by_index->bind_int64(1, INT64_MIN));
  // A quarter is exact in binary, so the value read back can be compared with plain equality.
  ASSERT_TRUE(by_index->bind_double(2, 0.25));
  ASSERT_TRUE(by_index->bind_text(3, text));
  ASSERT_TRUE(by_index->bind_blob(4, blob));
  ASSERT_TRUE(by_index->bind_null(5));
  ASSERT_TRUE(by_index->run());
  EXPECT_EQ(db.last_insert_rowid(), 1);
  EXPECT_EQ(db.changes(), 1);

  auto by_name = db.prepare("INSERT INTO v VALUES (:i, :r, :t, :b, :n)");
  ASSERT_TRUE(by_name) << by_name.error().message;
  // The name includes its colon, as written in the SQL.
  ASSERT_TRUE(by_name->bind_value(":i", SqlValue(std::int64_t{INT64_MAX})));
  ASSERT_TRUE(by_name->bind_value(":r", SqlValue(-1.5)));
  // Empty text and an empty blob are bound on purpose: both have to come back as empty values,
  // distinct from the real NULL bound to :n.
  ASSERT_TRUE(by_name->bind_value(":t", SqlValue(std::string())));
  ASSERT_TRUE(by_name->bind_value(":b", SqlValue(std::vector<std::uint8_t>())));
  ASSERT_TRUE(by_name->bind_value(":n", SqlValue(nullptr)));
  ASSERT_TRUE(by_name->run());
  EXPECT_EQ(db.last_insert_rowid(), 2);

  auto unknown = by_name->bind_int64(":missing", 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().primary_code(), 25);  // SQLITE_RANGE
  // One past the last of the five parameters.
  EXPECT_FALSE(by_index->bind_int64(6, 1));

  // Ordering by rowid returns the rows in the order they were inserted, so the first holds the
  // values bound by index.
  auto read = db.prepare("SELECT i, r, t, b, n FROM v ORDER BY rowid");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->step().value(), StepResult::row);
  EXPECT_EQ(read->column_count(), 5);
  EXPECT_EQ(read->column_name(2), "t");
  EXPECT_EQ(read->column_int64(0), INT64_MIN);
  EXPECT_EQ(read->column_double(1), 0.25);
  // Passes only if the text is read by its length, since it has a NUL in the middle.
  EXPECT_EQ(read->column_text(2), text);
  EXPECT_EQ(read->column_blob(3), blob);
  EXPECT_EQ(read->column_type(3), ColumnType::blob);
  EXPECT_TRUE(read->column_is_null(4));

  ASSERT_EQ(read->step().value(), StepResult::row);
  EXPECT_EQ(read->column_value(0), SqlValue(std::int64_t{INT64_MAX}));
  EXPECT_EQ(read->column_value(1), SqlValue(-1.5));
  EXPECT_EQ(read->column_value(2), SqlValue(std::string()));
  // An empty blob stays a blob, not NULL.
  EXPECT_EQ(read->column_type(3), ColumnType::blob);
  EXPECT_EQ(read->column_value(4), SqlValue(nullptr));
  EXPECT_EQ(read->step().value(), StepResult::done);

  // Reset puts the finished statement back before its first row, so the next step finds a row
  // again.
  read->reset();
  EXPECT_EQ(read->step().value(), StepResult::row);
}

TEST(Statement, PrepareTakesExactlyOneValidStatement) {
  auto db = open_or_fail(":memory:");
  struct Case {
    const char* sql;
    bool ok;
    // Looked for only when prepare fails, so it stays empty for the accepted statements.
    const char* message_part;
  };
  // After the first statement, blanks and bare semicolons are accepted, but a second real
  // statement is refused. Empty text is an error here, although SQLite itself compiles it to no
  // statement without complaint.
  const Case cases[] = {
      {"SELECT 1", true, ""},
      {"SELECT 1; \n ;", true, ""},
      {"SELECT 1; SELECT 2", false, "more than one SQL statement"},
      {"", false, "no SQL statement"},
      {"SELEC 1", false, "syntax error"},
      {"SELECT * FROM missing", false, "no such table: missing"},
  };
  for (const auto& c : cases) {
    auto statement = db.prepare(c.sql);
    EXPECT_EQ(statement.has_value(), c.ok) << c.sql;
    if (!statement) {
      EXPECT_NE(statement.error().message.find(c.message_part), std::string::npos)
          << c.sql << ": " << statement.error().message;
    }
  }
}

TEST(Statement, ReportsConstraintFailuresWithTheExtendedCode) {
  auto db = open_or_fail(":memory:");
  exec_or_fail(db, "CREATE TABLE u(id INTEGER PRIMARY KEY, name TEXT UNIQUE)");
  exec_or_fail(db, "INSERT INTO u(name) VALUES ('a')");
  // The id is left out and gets a fresh value, so only the UNIQUE rule on name can fail.
  auto again = db.exec("INSERT INTO u(name) VALUES ('a')");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is_constraint());
  // The extended code holds the primary code in its low byte: 2067 is 8 * 256 + 19, and 19 is the
  // general constraint error.
  EXPECT_EQ(again.error().code, 2067);  // SQLITE_CONSTRAINT_UNIQUE
  EXPECT_EQ(again.error().message, "UNIQUE constraint failed: u.name");
}

// ---- transactions and locking ----

TEST(Transaction, RollsBackUnlessCommitted) {
  auto db = open_or_fail(":memory:");
  exec_or_fail(db, "CREATE TABLE t(x)");
  {
    // Nothing commits this transaction, so leaving the block has to undo the insert.
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    exec_or_fail(db, "INSERT INTO t VALUES (1)");
    EXPECT_FALSE(db.autocommit());
  }
  // Autocommit is back on, which shows that the rollback really ended the transaction and did not
  // leave it open.
  EXPECT_TRUE(db.autocommit());
  EXPECT_EQ(text_of(db, "SELECT count(*) FROM t"), "0");
  {
    auto tx = Transaction::begin(db, TransactionKind::immediate);
    ASSERT_TRUE(tx);
    exec_or_fail(db, "INSERT INTO t VALUES (1)");
    ASSERT_TRUE(tx->commit());
    EXPECT_FALSE(tx->active());
    // A finished transaction refuses a second commit. Its destructor must not undo the committed
    // row either, which the count of 1 below confirms.
    EXPECT_FALSE(tx->commit());
  }
  EXPECT_EQ(text_of(db, "SELECT count(*) FROM t"), "1");
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    exec_or_fail(db, "INSERT INTO t VALUES (2)");
    ASSERT_TRUE(tx->rollback());
  }
  EXPECT_EQ(text_of(db, "SELECT count(*) FROM t"), "1");
}

TEST(Transaction, ExclusiveLockMakesOtherConnectionsBusyAtOnce) {
  corvane::testing::TempDir dir;
  const auto path = dir / "lock.sqlite";
  auto owner = open_or_fail(path);
  // The transaction is left open, so the owner holds its lock until the end of the test.
  exec_or_fail(owner, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; CREATE TABLE owner(id)");

  // This mode does not create files. It works here because the owner has already made the
  // database.
  auto other = open_or_fail(path, {.mode = OpenMode::read_write, .no_mutex = true});
  // With no waiting time the lock conflict comes back at once instead of being retried.
  ASSERT_TRUE(other.set_busy_timeout(0ms));
  auto tx = Transaction::begin(other, TransactionKind::exclusive);
  ASSERT_FALSE(tx);
  EXPECT_TRUE(tx.error().is_busy()) << tx.error().message;
  EXPECT_EQ(tx.error().message, "database is locked");
}

TEST(Database, OpenFailuresAreErrors) {
  corvane::testing::TempDir dir;
  // The default options create a file that does not exist, this mode must not. The check below
  // makes sure no empty file was left behind.
  auto missing = Database::open(dir / "missing.sqlite", {.mode = OpenMode::read_write});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "unable to open database file");
  EXPECT_FALSE(fs::exists(dir / "missing.sqlite"));

  {
    // The inner scope closes the stream, so all 4096 bytes are written before the database is
    // opened.
    std::ofstream junk(dir / "junk.sqlite", std::ios::binary);
    junk << std::string(4096, 'j');
  }
  // Opening succeeds even on junk, because SQLite reads the header only when first needed. The
  // check on the next line is what meets it.
  auto junk = open_or_fail(dir / "junk.sqlite");
  auto read = junk.quick_check();
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is_not_a_database());
}

TEST(Database, PragmasAnswerTheirFirstRow) {
  corvane::testing::TempDir dir;
  // A file is needed, since an in-memory database cannot switch to WAL.
  auto db = open_or_fail(dir / "p.sqlite");
  EXPECT_EQ(db.pragma("journal_mode=WAL").value(), "wal");
  EXPECT_EQ(db.quick_check().value(), "ok");
  ASSERT_TRUE(db.set_foreign_keys(true));
  EXPECT_EQ(db.pragma("foreign_keys").value(), "1");
  // A setting pragma that answers nothing.
  EXPECT_EQ(db.pragma("cache_size=-4096").value(), std::nullopt);
  EXPECT_FALSE(db.pragma("journal_mode=WAL; DROP TABLE x"));
}

TEST(Database, CollationOrdersByTheGivenComparison) {
  auto db = open_or_fail(":memory:");
  // Orders by length, then bytes: distinguishable from the built-in orders.
  ASSERT_TRUE(db.create_collation("by_length", [](std::string_view a, std::string_view b) {
    // Length decides first, so only texts of equal length reach the byte comparison. SQLite needs
    // a consistent order: swapping a and b must flip the sign.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }));
  exec_or_fail(db,
               "CREATE TEMP TABLE w(x TEXT); INSERT INTO w VALUES ('ccc'), ('a'), ('bb'), ('b')");
  // The inner query sorts and group_concat joins in that order: a and b with one character, then
  // bb, then ccc.
  EXPECT_EQ(text_of(db,
                    "SELECT group_concat(x, ' ') FROM (SELECT x FROM w ORDER BY x COLLATE "
                    "by_length)"),
            "a b bb ccc");
}

TEST(Database, InterruptStopsARunningStatementFromAnotherThread) {
  auto db = open_or_fail(":memory:");
  // The recursion has no end and count(*) needs all its rows, so step cannot return by itself.
  auto endless = db.prepare(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
  ASSERT_TRUE(endless);
  std::atomic<bool> finished{false};
  std::thread interrupter([&] {
    // An interrupt affects only statements already running, so one sent before step starts would
    // be lost. Repeating it until step has returned removes that race.
    while (!finished.load()) {
      db.interrupt();
      std::this_thread::yield();
    }
  });
  auto stepped = endless->step();
  finished = true;
  // Joined before the assertions: a failed ASSERT returns, and destroying a thread that is still
  // joinable ends the whole program.
  interrupter.join();
  ASSERT_FALSE(stepped);
  EXPECT_TRUE(stepped.error().is_interrupted()) << stepped.error().message;
}

// Overwrites one byte of a file.
void flip_byte(const fs::path& path, std::streamoff at) {
  // Opening for both reading and writing keeps the existing content. Writing alone would empty the
  // file.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(at);
  char byte = 0;
  file.read(&byte, 1);
  // XOR with a nonzero mask always changes the byte, whatever it was.
  byte = static_cast<char>(byte ^ 0x10);
  // Reading moved the position on by one, and a file stream needs a seek between a read and a
  // write.
  file.seekp(at);
  file.write(&byte, 1);
}

// A fresh look answers only damage, wherever it lies, never a file that is merely out of
// reach now.
TEST(FindDamage, AnswersDamageAnywhereAndNothingElse) {
  corvane::testing::TempDir dir;
  // The connection closes when the lambda returns, so the caller can alter the file. An empty key
  // leaves the file unencrypted.
  const auto make = [&](const std::string& name, const std::vector<std::uint8_t>& key) {
    auto db = open_or_fail(dir / name);
    if (!key.empty()) {
      EXPECT_TRUE(db.key_raw(key));
    }
    // Two tables give three pages: the schema on page 1, then one page for each table. The cases
    // damage page 2 or page 3.
    exec_or_fail(db,
                 "CREATE TABLE a(x); CREATE TABLE b(y); INSERT INTO a VALUES (1); "
                 "INSERT INTO b VALUES (2);");
    return dir / name;
  };
  const auto key = key_of(3);
  enum class Found { nothing, damaged, not_a_database };
  const struct {
    const char* file;
    std::function<void(const fs::path&)> spoil;
    std::vector<std::uint8_t> key;  // the key looked with; the file is made with `key`
    Found found;
    // Compared only if not empty, as just one case fixes the exact text.
    std::string message;
  } cases[] = {
      {"sound.sqlite", [](const fs::path&) {}, {}, Found::nothing, ""},
      {"page2.sqlite", [](const fs::path& path) { flip_byte(path, 4096); }, {}, Found::damaged, ""},
      {"junk.sqlite",
       [](const fs::path& path) {
         // The temporary stream truncates the file and closes at the end of the statement, before
         // anyone looks at it.
         std::ofstream(path, std::ios::binary) << std::string(4096, 'j');
       },
       {},
       Found::not_a_database,
       ""},
      {"missing.sqlite", [](const fs::path& path) { fs::remove(path); }, {}, Found::nothing, ""},
      {"sound-keyed.sqlite", [](const fs::path&) {}, key, Found::nothing, ""},
      {"page3-keyed.sqlite", [](const fs::path& path) { flip_byte(path, 2 * 4096 + 100); }, key,
       Found::damaged, "HMAC verification failed for page 3"},
      {"other-key.sqlite", [](const fs::path&) {}, key_of(4), Found::not_a_database, ""},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.file);
    // Unkeyed cases stay unkeyed, and the others are all made with `key`, whatever they are looked
    // at with. That is how other-key.sqlite meets the wrong key.
    const auto path = make(one.file, one.key.empty() ? one.key : key);
    one.spoil(path);
    const auto found = find_damage(path, one.key);
    // The kind that is not a database is tested first, since it is a finding too and would
    // otherwise count as plain damage.
    const Found kind = !found                       ? Found::nothing
                       : found->is_not_a_database() ? Found::not_a_database
                                                    : Found::damaged;
    EXPECT_EQ(kind, one.found) << (found ? found->message : "");
    // From here on found has a value. The sound and missing files stop at this line.
    if (!found) continue;
    EXPECT_TRUE(found->is_unreadable_file());
    if (!one.message.empty()) {
      EXPECT_EQ(found->message, one.message);
    }
  }

  // Locked by another connection: nothing can be seen, and nothing is answered.
  const auto locked = make("locked.sqlite", {});
  auto owner = open_or_fail(locked);
  // The open transaction keeps the lock while find_damage looks from its own connection.
  exec_or_fail(owner, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; INSERT INTO a VALUES (3)");
  EXPECT_EQ(find_damage(locked), std::nullopt);
}

// Failures that show damage are noted with their file; others are not.
TEST(DamageNotes, NameTheFilesThatShowedDamageSinceAMark) {
  corvane::testing::TempDir dir;
  {
    auto db = open_or_fail(dir / "d.sqlite");
    exec_or_fail(db, "CREATE TABLE a(x); INSERT INTO a VALUES (1);");
  }
  // Offset 4096 is the first byte of page 2, the root of table a, and holds the page type. A table
  // leaf, 0x0d, turns into 0x1d, which is no page type.
  flip_byte(dir / "d.sqlite", 4096);
  // Taken after the damage is done but before it is met, because notes count from when a failure
  // shows it.
  const auto mark = damage_mark();
  auto db = open_or_fail(dir / "d.sqlite");
  EXPECT_FALSE(db.exec("SELECT * FROM a"));
  // A mistake in the SQL, not damage, on the same connection.
  EXPECT_FALSE(db.exec("SELECT * FROM missing_table"));
  const auto noted = files_damaged_since(mark);
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_TRUE(names_file_in(noted, dir / "d.sqlite"));
  EXPECT_TRUE(names_file_in(noted, dir.path()));  // a folder: a file in it
  EXPECT_FALSE(names_file_in(noted, dir / "other.sqlite"));
  // A mark taken now lies behind the earlier failure, so that failure is not answered again.
  EXPECT_EQ(files_damaged_since(damage_mark()), std::vector<fs::path>());
}

}  // namespace
}  // namespace corvane
