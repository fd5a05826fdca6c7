#pragma once
// The trend-log database "trend_logs.sqlite": the CSV trend files the user imports, one
// table per file ("trend_import_<id>", its instant in `__corvane_timestamp_ms` and
// `__corvane_timestamp`, one REAL column per data column) and the list of imported files
// (`imported_files`). `TrendLogStore` is one open connection with its statement cache and
// the in-memory catalogue of imported tables, which queries use to resolve table and
// column names without reading the schema.
//
// A store is used by one thread at a time (the writable one under the trend database lock,
// a read-only one by the blocking task that opened it). The file is in WAL mode, so
// read-only stores read the last committed state while the writable one writes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite.hpp"
#include "platform/whole_file.hpp"
#include "records/trend/command_results.hpp"
#include "trend/statement_cache.hpp"
#include "trend/store_error.hpp"

namespace corvane::trend {

// The two columns every imported table has, never data columns.
inline constexpr std::string_view k_timestamp_ms_column = "__corvane_timestamp_ms";
inline constexpr std::string_view k_timestamp_column = "__corvane_timestamp";

struct ImportedTable {
  std::string table_name;
  std::string filename;
  std::vector<std::string> columns;  // data columns, in table order
  std::int64_t file_size = 0;
  std::int64_t row_count = 0;

  bool has_column(std::string_view name) const;
};

class TrendLogStore {
 public:
  // `opened_file`: the identity of the file the connection opened; none when unknown, which
  // `holds_file_at_path` then answers as moved away.
  TrendLogStore(std::filesystem::path path, Database connection,
                std::optional<platform::FileIdentity> opened_file = std::nullopt)
      : path_(std::move(path)),
        opened_file_(std::move(opened_file)),
        connection_(std::move(connection)) {}
  TrendLogStore(TrendLogStore&&) noexcept = default;
  TrendLogStore& operator=(TrendLogStore&&) noexcept = default;

  const std::filesystem::path& path() const { return path_; }
  // Which opening of a database this store is: every store opened in the process has its own,
  // so a text read from one (an id of `imported_files`) can be told from one read since the
  // database was opened anew, where the same id may name another import.
  std::uint64_t generation() const { return generation_; }
  // Whether the file the connection has open is still the one at `path()` (one stat, device
  // and inode compared). Not so once the file was moved away, deleted or replaced from
  // outside (a user, a sync or a clean-up tool), nor when nothing is there.
  bool holds_file_at_path() const;
  // In ascending id of their `imported_files` rows.
  const std::vector<ImportedTable>& tables() const { return tables_; }
  void replace_tables(std::vector<ImportedTable> tables) { tables_ = std::move(tables); }
  Database& connection() { return connection_; }

  // A prepared statement from the connection's cache.
  StoreResult<StatementLease> prepare_cached(std::string_view sql);

 private:
  static std::uint64_t next_generation();

  std::filesystem::path path_;
  std::uint64_t generation_ = next_generation();
  std::optional<platform::FileIdentity> opened_file_;
  std::vector<ImportedTable> tables_;
  Database connection_;
  StatementCache statements_;  // declared after the connection: finalised before it closes
};

// Opens (creating when missing, with 16 KiB pages) the writable store: WAL, synchronous
// NORMAL, temporary data on disk, a 32 MiB page cache, no memory mapping, a 5 s busy
// timeout, foreign keys; creates the schema where missing and loads the catalogue. A file
// SQLite can open for reading only (it or its file system takes no writes, or its
// write-ahead log can only be read) fails here with "attempt to write a readonly database",
// not at every write after.
StoreResult<TrendLogStore> open_trend_db(const std::filesystem::path& path);
// Opens an existing file read-only (5 s busy timeout) with its own catalogue.
StoreResult<TrendLogStore> open_trend_reader(const std::filesystem::path& path);

// The imported files that have a table, in id order, each with its data columns read from
// the table's definition (a table missing from the file gives no columns).
StoreResult<std::vector<ImportedTable>> load_imported_tables(TrendLogStore& store);
// Reloads the catalogue; on failure the old one stays.
StoreResult<> reload_trend_metadata(TrendLogStore& store);

struct FoundImport {
  std::int64_t row_count = 0;
  std::int64_t column_count = 0;
};
// The catalogue entry with exactly this file name (byte for byte) and size.
std::optional<FoundImport> find_imported_file(const TrendLogStore& store, std::string_view name,
                                              std::uint64_t size);

// Every `imported_files` row, newest import first (rows without a table included).
StoreResult<std::vector<records::ImportedFileInfo>> list_imported_files(TrendLogStore& store);

// Drops the file's table and its row in one transaction, then reloads the catalogue and
// truncates the write-ahead log. An id that is not there succeeds and changes nothing.
StoreResult<> remove_imported_table(TrendLogStore& store, std::int64_t id);

// Drops every imported table and empties `imported_files`, `trend_events` and
// `imported_trend_chunks` in one transaction, empties the catalogue, truncates the
// write-ahead log and compacts the file. A failure before the commit changes nothing; a
// failure of the compaction is reported although the data is gone.
StoreResult<> clear_trend_db(TrendLogStore& store);

// Copies the write-ahead log into the database and truncates it; failures are ignored.
void checkpoint_trend_db(TrendLogStore& store);

// Every table, index and column name enters SQL as a quoted identifier: "name" with each
// double quote inside doubled.
std::string quote_sql_identifier(std::string_view name);
// The two timestamp columns, quoted once for the statements that name them.
inline const std::string k_quoted_ms = quote_sql_identifier(k_timestamp_ms_column);
inline const std::string k_quoted_text = quote_sql_identifier(k_timestamp_column);
std::vector<std::string> quote_sql_identifiers(std::span<const std::string> names);
// A text that enters SQL as a value where it cannot be bound: 'text' with single quotes
// doubled.
std::string quote_sql_literal(std::string_view text);

}  // namespace corvane::trend
