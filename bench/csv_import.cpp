// How fast a trend CSV file is imported (read, timestamps and cells typed, stored with its
// timestamp index), beside two anchors in the same run on the same generated file:
// - the sqlite3 shell's ".import" of the file into a plain table (same journal settings);
// - a bare prepared-INSERT loop over the same rows, parsed into memory beforehand, storing
//   what the import stores: the rows, then the timestamp index, in one transaction. The
//   rate of the same loop without the index is printed beside it for reference.
// Prints "ratio <ours/anchor>" for each (rows per second over rows per second).
//
//   bench_csv_import [rows]     (default 1000000; 11 columns: timestamp + 10 values)

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "trend/csv_import.hpp"
#include "trend/csv_reader.hpp"
#include "trend/csv_timestamp.hpp"
#include "trend/trend_log_db.hpp"

using namespace corvane;
using namespace corvane::trend;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Sets the value columns in the file, in ParsedRow and in the bare table. The timestamp comes on
// top of these, so a record has k_values + 1 fields.
constexpr int k_values = 10;
// Given to the sqlite3 shell and to the bare loop's connection, so both anchors write under the
// same settings. A negative cache_size counts KiB, so -32768 is a 32 MiB page cache.
constexpr const char* k_settings =
    "PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;PRAGMA temp_store=FILE;"
    "PRAGMA cache_size=-32768;PRAGMA mmap_size=0;";

// Being noreturn, it lets callers use a result right after the failure check, with no further
// branch.
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_csv_import: %s\n", why.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every cell is computed from its row and column, so the same row count gives the same file on
// each run.
void write_file(const fs::path& path, int rows) {
  std::ofstream out(path, std::ios::binary);
  out << "Time";
  for (int c = 0; c < k_values; ++c) out << ",Value " << c;
  out << "\n";
  std::string line;
  for (int r = 0; r < rows; ++r) {
    // Rows lie one second apart in milliseconds: row 60 is 60,000 ms after row 0. The LL keeps the
    // product in 64 bits.
    line = format_epoch_ms(1'700'000'000'000 + r * 1000LL);
    for (int c = 0; c < k_values; ++c) {
      // raw is the value in hundredths, below 100000, so cells run from 0.00 to 999.99. Row 1000,
      // column 2 gives 9000 + 262 = 9262, written as 92.62.
      const int raw = (r * (c + 7) + c * 131) % 100000;
      line.append(",").append(std::to_string(raw / 100)).append(".");
      // The two decimals are written one by one to keep a leading zero: a raw of 7 becomes 0.07,
      // not 0.7.
      line.append(std::to_string(raw % 100 / 10)).append(std::to_string(raw % 10));
    }
    line += "\n";
    out << line;
  }
}

// Opening the database is left out of the time, while the preview is counted, since the import
// needs its headers and timestamp sample.
double ours(const fs::path& csv, const fs::path& db_path) {
  auto store = open_trend_db(db_path);
  if (!store) die(store.error().message);
  const auto start = Clock::now();
  auto preview = preview_csv_file(csv);
  if (!preview) die(preview.error().message);
  // Only a view of the text, so preview has to stay in scope until the import has returned.
  std::optional<std::string_view> sample;
  if (preview->timestamp_sample) sample = *preview->timestamp_sample;
  auto imported =
      import_csv_table(*store, csv, "bench.csv", fs::file_size(csv), preview->headers, sample);
  if (!imported) die(imported.error().message);
  // Divides the row count the import itself reports, not the number asked for.
  return imported->rows / seconds_since(start);
}

double shell_import(const fs::path& csv, const fs::path& db_path, int rows) {
  const std::string command = "sqlite3 -batch '" + db_path.string() + "' '" + k_settings +
                              "' '.mode csv' '.import " + csv.string() + " t' > /dev/null";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0)
    die("sqlite3 .import failed (is the sqlite3 shell installed?)");
  return rows / seconds_since(start);
}

// Owns its timestamp text, because the insert loop binds that text without a copy.
struct ParsedRow {
  std::int64_t ms;
  std::string text;
  double values[k_values];
};

double bare_inserts(const fs::path& csv, const fs::path& db_path, bool with_index) {
  // Parsed beforehand: the loop below only binds and steps.
  std::vector<ParsedRow> rows;
  {
    // The first record read is the header line and is thrown away, so the loop starts at the first
    // data row.
    auto reader = CsvReader::open(csv);
    if (!reader) die(reader.error());
    CsvRecord record;
    (void)reader->next(record);
    const CsvTimestampParser parser(std::nullopt);
    while (*reader->next(record)) {
      ParsedRow row{};
      // A timestamp that does not parse is stored as 0, which also satisfies the NOT NULL column.
      row.ms = parser.parse(record.field(0)).value_or(0);
      row.text = std::string(record.field(0));
      for (int c = 0; c < k_values; ++c)
        row.values[c] = std::strtod(std::string(record.field(c + 1)).c_str(), nullptr);
      rows.push_back(std::move(row));
    }
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) die("open");
  // Run before BEGIN, because SQLite cannot switch to WAL inside a transaction.
  sqlite3_exec(db, k_settings, nullptr, nullptr, nullptr);
  std::string create = "CREATE TABLE t (ms INTEGER NOT NULL, ts TEXT NOT NULL";
  std::string insert = "INSERT INTO t VALUES (?1, ?2";
  for (int c = 0; c < k_values; ++c) {
    create += ", v" + std::to_string(c) + " REAL";
    // Parameters 1 and 2 are the milliseconds and the text, so value column c is parameter c + 3:
    // 3 for the first and 12 for the tenth.
    insert += ", ?" + std::to_string(c + 3);
  }
  create += ")";
  insert += ")";
  const auto start = Clock::now();
  // One transaction holds the table, the rows and the index. Without it each INSERT would commit
  // on its own and the loop would mostly measure commits.
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
  sqlite3_stmt* statement = nullptr;
  // Prepared after CREATE TABLE, since SQLite resolves the table name while preparing.
  if (sqlite3_prepare_v2(db, insert.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    die(sqlite3_errmsg(db));
  for (const auto& row : rows) {
    sqlite3_bind_int64(statement, 1, row.ms);
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying. That holds because rows is
    // not changed until the statement is finalized.
    sqlite3_bind_text(statement, 2, row.text.data(), static_cast<int>(row.text.size()),
                      SQLITE_STATIC);
    for (int c = 0; c < k_values; ++c) sqlite3_bind_double(statement, c + 3, row.values[c]);
    if (sqlite3_step(statement) != SQLITE_DONE) die(sqlite3_errmsg(db));
    // A stepped statement takes no new bindings until it is reset.
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  // Built after the rows, so SQLite makes the index in one pass instead of updating it on each
  // INSERT.
  if (with_index &&
      sqlite3_exec(db, "CREATE INDEX t_ms ON t (ms)", nullptr, nullptr, nullptr) != SQLITE_OK)
    die(sqlite3_errmsg(db));
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  // Taken after COMMIT and before the close, so the commit counts and any checkpoint done on
  // closing does not.
  const double rate = rows.size() / seconds_since(start);
  sqlite3_close(db);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
  testing::TempDir dir;
  const auto csv = dir / "bench.csv";
  write_file(csv, rows);
  std::printf("file: %d rows x %d columns, %.1f MB\n", rows, k_values + 1,
              static_cast<double>(fs::file_size(csv)) / 1e6);

  // Best of three of each, interleaved, each into a fresh database.
  double our_rate = 0, shell_rate = 0, bare_rate = 0, plain_rate = 0;
  for (int round = 0; round < 3; ++round) {
    const std::string n = std::to_string(round);
    our_rate = std::max(our_rate, ours(csv, dir / ("ours" + n + ".sqlite")));
    shell_rate = std::max(shell_rate, shell_import(csv, dir / ("shell" + n + ".sqlite"), rows));
    bare_rate = std::max(bare_rate, bare_inserts(csv, dir / ("bare" + n + ".sqlite"), true));
    plain_rate = std::max(plain_rate, bare_inserts(csv, dir / ("plain" + n + ".sqlite"), false));
    // Paths are gathered first, as removing files while the directory is being iterated may or may
    // not show in the iteration. Testing for anything but .csv also catches leftover -wal and -shm
    // files, whose extension is not .sqlite.
    std::vector<fs::path> databases;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path().extension() != ".csv") databases.push_back(entry.path());
    for (const auto& path : databases) fs::remove(path);
  }
  std::printf("import_csv_table: %.0f rows/s\n", our_rate);
  std::printf("sqlite3 .import:  %.0f rows/s\n", shell_rate);
  std::printf("bare INSERT loop: %.0f rows/s (without the index: %.0f rows/s, ours over it %.2f)\n",
              bare_rate, plain_rate, our_rate / plain_rate);
  std::printf("csv import over sqlite3 .import (goal at least 1.4)\nratio %.2f\n",
              our_rate / shell_rate);
  std::printf("csv import over the bare INSERT loop (goal at least 0.8)\nratio %.2f\n",
              our_rate / bare_rate);
  return 0;
}
