#pragma once
// CSV exports that must never leave a half-written file in the user's place: the file is
// written under a hidden temporary name beside the target, synced, and moved over the
// target in one step; on failure or cancel the temporary file is removed and the target
// stays as it was. What an export killed on the way left beside the same target goes when
// the next export to it begins.
//
//   auto file = CsvExportFile::begin(output);          // folder, temporary name, file
//   if (!file) return Err(file.error());
//   ... file->writer().write_record(...) ...
//   if (auto done = file->publish(cancel_flag); !done) return Err(done.error());

#include <atomic>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "platform/stale_temp_files.hpp"
#include "trend/csv_writer.hpp"

namespace corvane::trend {

// The output path of a CSV export as every export command checks it before anything is
// opened: blank after trimming white space is "Choose a CSV output path"; a path that names
// no real folder (a bare name, or a folder of white space only), whose file would land in
// the console's working folder, is "Choose a valid CSV output path". Looks at the text only.
Status check_csv_output_path(std::string_view output);

// The folder of `output` ("." when it has none) joined with ".", its file name, ".", 32
// lower-case hexadecimal digits of a fresh random version-4 UUID and ".partial". Error:
// "Choose a valid CSV output path" (no file name, or one that is not UTF-8). Touches no file.
Result<std::filesystem::path> csv_export_temp_path(const std::filesystem::path& output);
// Whether `entry` is a name `csv_export_temp_path` gives for the file name `target`.
bool is_csv_export_temp_of(std::string_view entry, std::string_view target);

// Moves `temp` over `output` (replacing it) and syncs the folder. Error: "Failed to publish
// CSV export: " and the system's text; both files are then left as they were.
Status publish_csv_export(const std::filesystem::path& temp, const std::filesystem::path& output);

class CsvExportFile {
 public:
  static constexpr std::size_t k_buffer_size = 256 * 1024;

  // Refuses an output that exists and is not a regular file ("Choose a valid CSV output
  // path"), creates the output's folder with its ancestors ("Failed to create CSV export
  // directory: "), takes the temporary path, removes the temporary files of earlier
  // exports to the same output that were left behind (see platform/stale_temp_files.hpp),
  // creates the temporary file ("Failed to create CSV export: ").
  static Result<CsvExportFile> begin(const std::filesystem::path& output);

  CsvExportFile(CsvExportFile&& other) noexcept;
  CsvExportFile& operator=(CsvExportFile&&) = delete;
  CsvExportFile(const CsvExportFile&) = delete;
  CsvExportFile& operator=(const CsvExportFile&) = delete;
  // Removes the temporary file unless it was published.
  ~CsvExportFile();

  CsvWriter& writer() { return *writer_; }
  const std::filesystem::path& temp_path() const { return temp_; }

  // Flushes ("Failed to flush CSV export: "), syncs ("Failed to sync CSV export: ") and
  // closes the file; answers "Export canceled" when `cancel` is set by then; else publishes.
  Status publish(const std::atomic<bool>* cancel);

 private:
  CsvExportFile(std::filesystem::path output, std::filesystem::path temp,
                platform::TempFileInUse in_use, CsvWriter writer)
      : output_(std::move(output)),
        temp_(std::move(temp)),
        in_use_(std::move(in_use)),
        writer_(std::move(writer)) {}

  std::filesystem::path output_;
  std::filesystem::path temp_;
  platform::TempFileInUse in_use_;
  std::optional<CsvWriter> writer_;
  bool published_ = false;
};

}  // namespace corvane::trend
