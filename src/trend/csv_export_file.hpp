#pragma once
// The two file steps of the log CSV exports, so that a half-written file never takes the
// user's chosen name: a hidden temporary file beside the target, and the move over the
// target once the temporary file is complete and synced.

#include <filesystem>

#include "core/result.hpp"

namespace corvane::trend {

// The target's folder ("." for a bare file name) joined with "." + file name + "." + 32
// lower-case hex digits of a fresh random version-4 UUID + ".partial". Creates nothing.
// Error: "Choose a valid CSV output path" when the target has no file name (a root, "." or
// "..") or its file name is not valid UTF-8.
Result<std::filesystem::path> csv_export_temp_path(const std::filesystem::path& target);

// Renames the temporary file over the target, replacing it in one step, and syncs the folder
// so that the move is on disk before this returns. Error: "Failed to publish CSV export: "
// and the system's description; both files are then as they were.
Status publish_csv_export(const std::filesystem::path& temp_path,
                          const std::filesystem::path& target);

}  // namespace corvane::trend
