/*
 * Writes a CSV export under a temporary name and renames it over the target once it is complete.
 * `begin` checks the target, clears leftovers and opens the writer; the caller writes records;
 * `publish` flushes, syncs, closes and renames. Until `published_` is set, the destructor removes
 * the temporary file, so an early return at any step needs no cleanup by the caller.
 */
#include "trend/csv_export_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/hex.hpp"
#include "core/uuid.hpp"
#include "platform/connection_settings.hpp"
#include "platform/os_error.hpp"
#include "platform/user_files.hpp"
#include "records/text_trim.hpp"

namespace corvane::trend {
namespace fs = std::filesystem;

// "out.csv" has an empty parent and is refused, while "./out.csv" has the parent "." and passes.
Status check_csv_output_path(std::string_view output) {
  if (records::trim_white_space(output).empty()) return Err("Choose a CSV output path");
  const std::string folder = fs::path(output).parent_path().string();
  if (records::trim_white_space(folder).empty()) return Err("Choose a valid CSV output path");
  return {};
}

// The temporary file shares the target's folder because a rename cannot cross file systems. A path
// such as "data/" has an empty file name and is refused.
Result<fs::path> csv_export_temp_path(const fs::path& output) {
  const fs::path folder =
      output.has_parent_path() && !output.parent_path().empty() ? output.parent_path() : ".";
  const fs::path name = output.filename();
  const std::string text = name.string();
  if (text.empty() || text == "." || text == ".." || platform::utf8_error(text))
    return Err("Choose a valid CSV output path");
  const auto digits = hex_encode(Uuid::random_v4().bytes());
  return folder / ("." + text + "." + digits + ".partial");
}

bool is_csv_export_temp_of(std::string_view entry, std::string_view target) {
  // "." + target + "." + 32 hexadecimal digits + ".partial"
  constexpr std::string_view suffix = ".partial";
  constexpr std::size_t digits = 32;
  // With the target "a.csv" the length must be 1 + 5 + 1 + 32 + 8 = 47. Checking it first keeps
  // the index and the substrings below in range.
  if (target.empty() || entry.size() != 1 + target.size() + 1 + digits + suffix.size())
    return false;
  if (!entry.starts_with('.') || entry.substr(1, target.size()) != target ||
      entry[1 + target.size()] != '.' || !entry.ends_with(suffix))
    return false;
  // Upper-case digits do not match, so a file with such a name is left alone by the sweep.
  for (const char c : entry.substr(2 + target.size(), digits))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Status publish_csv_export(const fs::path& temp, const fs::path& output) {
  if (std::rename(temp.c_str(), output.c_str()) != 0)
    return Err("Failed to publish CSV export: " + platform::os_error_text(errno));
  // The move is on disk once the folder is.
  const fs::path folder =
      output.has_parent_path() && !output.parent_path().empty() ? output.parent_path() : ".";
  // By now the new file is in place, so a folder that cannot be opened or synced does not turn the
  // export into a failure.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<CsvExportFile> CsvExportFile::begin(const fs::path& output) {
  // The move at the end would replace a folder's entry, a FIFO or a device node.
  if (platform::holds_other_than_regular_file(output)) return Err("Choose a valid CSV output path");
  const fs::path folder =
      output.has_parent_path() && !output.parent_path().empty() ? output.parent_path() : ".";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return Err("Failed to create CSV export directory: " + platform::os_error_text(error));
  auto temp = csv_export_temp_path(output);
  if (!temp) return Err(std::move(temp).error());
  // Marked before it exists, so that no sweep of this process takes it.
  platform::TempFileInUse in_use(*temp);
  const std::string target = output.filename().string();
  // The sweep matches names made for this target only, so temporary files of exports to other
  // targets in the folder stay.
  platform::remove_leftover_temp_files(
      folder, [&target](std::string_view entry) { return is_csv_export_temp_of(entry, target); });
  auto writer = CsvWriter::create(*temp, k_buffer_size);
  if (!writer) return Err("Failed to create CSV export: " + std::move(writer).error());
  return CsvExportFile(output, std::move(temp).value(), std::move(in_use),
                       std::move(writer).value());
}

// The source is marked published so that its destructor does not remove the file the new object
// now owns. Its writer is reset because a moved-from optional still holds a value.
CsvExportFile::CsvExportFile(CsvExportFile&& other) noexcept
    : output_(std::move(other.output_)),
      temp_(std::move(other.temp_)),
      in_use_(std::move(other.in_use_)),
      writer_(std::move(other.writer_)),
      published_(std::exchange(other.published_, true)) {
  other.writer_.reset();
}

CsvExportFile::~CsvExportFile() {
  if (published_) return;
  // The writer is let go before its file is removed. A failed removal is ignored, since a
  // destructor cannot report it.
  writer_.reset();
  std::error_code ignored;
  fs::remove(temp_, ignored);
}

// The data is synced before the rename so that the target's name does not come to stand for
// contents not yet on disk. The cancel flag is read last, just before the step that cannot be
// undone. Every error leaves `published_` false, and the destructor then removes the temporary
// file.
Status CsvExportFile::publish(const std::atomic<bool>* cancel) {
  if (auto flushed = writer_->flush(); !flushed)
    return Err("Failed to flush CSV export: " + flushed.error());
  if (auto synced = writer_->sync(); !synced)
    return Err("Failed to sync CSV export: " + synced.error());
  if (auto closed = writer_->close(); !closed)
    return Err("Failed to flush CSV export: " + closed.error());
  if (cancel != nullptr && cancel->load()) return Err("Export canceled");
  if (auto moved = publish_csv_export(temp_, output_); !moved) return moved;
  published_ = true;
  return {};
}

}  // namespace corvane::trend
