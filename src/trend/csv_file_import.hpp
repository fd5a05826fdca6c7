#pragma once
// Importing trend CSV files into the trend-log database, one table per file: the driver
// of one file that the single and the batch import commands share, and the batch itself.
// A file already in the catalogue under the same name and size is not read again.
// The import cancel flag is read before the file is read, after the duplicate check and
// before the rows are stored; a file already storing rows runs to its end.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "records/trend/command_results.hpp"
#include "trend/trend_log_db.hpp"

namespace corvane::trend {

inline constexpr char k_import_canceled[] = "Import canceled";

struct CsvFileImported {
  std::uint64_t rows = 0;
  std::uint64_t data_columns = 0;
  // The import's records skipped for an unreadable timestamp, and the line the first began
  // on; none when every record was stored (or the file was imported before).
  std::optional<std::uint64_t> skipped_rows;
  std::optional<std::uint64_t> first_skipped_line;
};

// Errors: "Import canceled", "Failed to get file metadata: ", "Invalid file path",
// "Failed to read CSV file: ", "Failed to read CSV headers: ", "CSV must have at least 2
// columns (timestamp + data)", "Failed to import CSV into SQLite: ". The catalogue is not
// reloaded here: the caller does that once the files are in.
Result<CsvFileImported> import_trend_csv_file(TrendLogStore& store,
                                              const std::filesystem::path& path,
                                              const std::atomic<bool>& cancel);

// The name a batch result carries: the path's last component, else the whole path.
std::string import_display_name(const std::filesystem::path& path);

// The locked store on the file now at its path, asked for again before each file of a batch
// (the file may be changed from outside meanwhile), or why it cannot be opened there.
using StoreAtPath = std::function<Result<TrendLogStore*>()>;

// Imports the files in order, one result per file (a store that cannot be opened fails that
// file); stops before the next file once the cancel flag is set (that file and later ones get
// no result). Then reloads the catalogue ("Failed to reload metadata: " or the reopen's
// error, the results are then dropped) and checkpoints.
Result<std::vector<records::TrendFileImportResult>> import_csv_batch(
    const StoreAtPath& store_at_path, const std::vector<std::string>& paths,
    const std::atomic<bool>& cancel);

}  // namespace corvane::trend
