/*
 * Imports trend CSV files into the store, one at a time, and reports the outcome of each. For one
 * file it looks in the catalogue, previews the headers and a sample timestamp, then has the table
 * stored. The batch repeats this for each path and turns a file's error into a failed result, so
 * the files after it still run. Reloading the metadata and the checkpoint come once, after the
 * last file.
 */
#include "trend/csv_file_import.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "trend/csv_import.hpp"
#include "trend/duration_text.hpp"

namespace corvane::trend {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A plain cast would turn -1 into 18446744073709551615, so negative counts become 0.
std::uint64_t at_least_zero(std::int64_t count) {
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

}  // namespace

// "data/run.csv" gives "run.csv"; "data/" has no last component and is shown whole.
std::string import_display_name(const fs::path& path) {
  auto name = path.filename().string();
  return name.empty() ? path.string() : name;
}

Result<CsvFileImported> import_trend_csv_file(TrendLogStore& store, const fs::path& path,
                                              const std::atomic<bool>& cancel) {
  if (cancel.load()) return Err(std::string(k_import_canceled));
  const auto started = Clock::now();
  std::error_code error;
  // The size is needed before anything is read: with the name it forms the key of the catalogue
  // lookup, and it is passed on to be stored with the import.
  const std::uint64_t size = fs::file_size(path, error);
  if (error) return Err("Failed to get file metadata: " + error.message());
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return Err(std::string("Invalid file path"));

  // The folder is not part of the lookup, so a file of the same name and size from elsewhere also
  // counts as a hit.
  if (auto found = find_imported_file(store, name, size)) {
    std::printf("[TrendLogs] Cache hit (skipping): %s, %lld rows\n", name.c_str(),
                static_cast<long long>(found->row_count));
    std::fflush(stdout);
    return CsvFileImported{at_least_zero(found->row_count), at_least_zero(found->column_count)};
  }
  if (cancel.load()) return Err(std::string(k_import_canceled));

  auto preview = preview_csv_file(path);
  if (!preview) {
    const bool opening = preview.error().step == CsvPreviewError::Step::open;
    return Err((opening ? "Failed to read CSV file: " : "Failed to read CSV headers: ") +
               preview.error().message);
  }
  // An empty file previews without an error but with no headers, so it is refused here.
  if (preview->headers.size() < 2)
    return Err(std::string("CSV must have at least 2 columns (timestamp + data)"));
  if (cancel.load()) return Err(std::string(k_import_canceled));

  const auto stored_at = Clock::now();
  std::optional<std::string_view> sample;
  // The view points into `preview`, which must stay alive until the import returns.
  if (preview->timestamp_sample) sample = *preview->timestamp_sample;
  auto imported = import_csv_table(store, path, name, size, preview->headers, sample);
  if (!imported) return Err("Failed to import CSV into SQLite: " + imported.error().message);

  const std::uint64_t rows = at_least_zero(imported->rows);
  // At least two headers are certain here, so this cannot wrap. With three headers and 1000 rows,
  // the line below reports 2 * 1000 = 2000 points.
  const std::uint64_t columns = preview->headers.size() - 1;
  std::printf("%s\n", fmt::format("[TrendLogs] Import complete: file={}, size={} bytes, rows={}, "
                                  "approx_points={}, sqlite_import={}, total={}",
                                  name, size, imported->rows, rows * columns,
                                  elapsed_text(stored_at), elapsed_text(started))
                          .c_str());
  std::fflush(stdout);
  CsvFileImported done{rows, columns, std::nullopt, std::nullopt};
  // Both fields stay empty when nothing was skipped, so callers see none rather than 0.
  if (imported->invalid_timestamp_rows > 0) {
    done.skipped_rows = at_least_zero(imported->invalid_timestamp_rows);
    done.first_skipped_line = imported->first_invalid_line;
  }
  return done;
}

Result<std::vector<records::TrendFileImportResult>> import_csv_batch(
    const StoreAtPath& store_at_path, const std::vector<std::string>& paths,
    const std::atomic<bool>& cancel) {
  const auto started = Clock::now();
  std::vector<records::TrendFileImportResult> results;
  for (const auto& text : paths) {
    // Cancelling ends the loop without an error: finished files keep their results and the
    // metadata is still reloaded. A flag set during a file's early steps instead gives that file a
    // failed result with "Import canceled".
    if (cancel.load()) break;
    const fs::path path(text);
    records::TrendFileImportResult result;
    result.filename = import_display_name(path);
    auto store = store_at_path();
    // A store that cannot be opened becomes this file's error, in the same form as a failed
    // import.
    auto imported = store ? import_trend_csv_file(**store, path, cancel)
                          : Result<CsvFileImported>(Err(std::move(store).error()));
    if (imported) {
      result.success = true;
      result.rows_imported = imported->rows;
      result.columns_imported = imported->data_columns;
      result.skipped_rows = imported->skipped_rows;
      result.first_skipped_line = imported->first_skipped_line;
    } else {
      std::printf("[TrendLogs] Import failed: file=%s, error=%s\n", result.filename.c_str(),
                  imported.error().c_str());
      std::fflush(stdout);
      result.error = imported.error();
    }
    results.push_back(std::move(result));
  }
  // The store is asked for again because the pointers used in the loop belonged to single files.
  // This runs even when no file was imported.
  auto store = store_at_path();
  if (!store) return Err(std::move(store).error());
  // Each file was committed in its own transaction, so an error here drops the results but not the
  // imported tables.
  if (auto reloaded = reload_trend_metadata(**store); !reloaded)
    return Err("Failed to reload metadata: " + reloaded.error().message);
  std::size_t succeeded = 0;
  for (const auto& result : results) succeeded += result.success ? 1 : 0;
  std::printf("%s\n", fmt::format("[TrendLogs] Batch import complete: files={}, succeeded={}, "
                                  "total={}",
                                  results.size(), succeeded, elapsed_text(started))
                          .c_str());
  std::fflush(stdout);
  checkpoint_trend_db(**store);
  return results;
}

}  // namespace corvane::trend
