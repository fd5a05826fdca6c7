#pragma once
// Removing the temporary files that a killed process left behind. Only names made by
// `write_file_atomically` for a target count: "<target>.tmp", "<target>.<tag>.tmp" and
// ".<target>.tmp-XXXXXX"; only regular files are removed, never links or folders.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

namespace corvane::platform {

// Whether `entry` is a temporary name of the atomic writer for the file `target`.
bool is_temporary_of(std::string_view entry, std::string_view target);

// Removes the regular files in `folder` whose names `ours` accepts; answers how many.
// A folder that cannot be listed removes nothing.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder,
                                    const std::function<bool(std::string_view entry)>& ours);

}  // namespace corvane::platform
