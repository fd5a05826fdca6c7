#pragma once
// Whole-file reads and crash-safe replacement of files in the groups folder. A file is
// replaced by writing a temporary file beside it, syncing it, renaming it over the target
// and syncing the folder, so that after a crash the target holds either the old or the
// new content, never a mix.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::groups {

// The whole file; errors carry the operating system's text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Whether the file exists; a failed query counts as missing.
bool file_exists(const std::filesystem::path& path);

// Writes `content` to `temp`, syncs it, renames it over `target` and syncs the folder.
// `mode` is applied to the temporary file before any content is written (0600 for keys).
// Errors: "write tmp failed: {}" when the temporary file cannot be written or synced,
// "atomic rename failed: {}" when the rename fails. A failed write leaves the target
// untouched; the temporary file may remain and is overwritten by the next write.
Status replace_file_through(const std::filesystem::path& target, const std::filesystem::path& temp,
                            std::string_view content, unsigned mode = 0600);

// The same with a temporary name of its own beside the target ("<name>.<tag>.tmp").
Status replace_file_atomically(const std::filesystem::path& target, std::string_view content,
                               std::string_view tag, unsigned mode = 0600);

// Syncs a folder so that a rename or a new entry in it survives a crash.
Status sync_folder(const std::filesystem::path& folder);

// The text of errno as the error texts carry it.
std::string os_error_text(int error_number);

}  // namespace corvane::groups
