#pragma once
// Why a folder takes no writes now, for the message of a store that could not be opened
// there: SQLite's own text ("unable to open database file", "disk I/O error") does not say
// that the folder is read-only or its disk full.

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::platform {

// "Read-only file system (os error 30)", "Permission denied (os error 13)", "No space left
// on device (os error 28)"; none when, as far as can be seen, writes would go through.
std::optional<std::string> why_folder_takes_no_writes(const std::filesystem::path& folder);

}  // namespace corvane::platform
