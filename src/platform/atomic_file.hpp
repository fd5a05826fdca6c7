#pragma once
// Whole-file replacement that never leaves a half-written file: the bytes go to a
// temporary file in the same folder, which is synced and renamed over the target, and
// the folder is synced. Writes to one path in this process are serialised, so two
// writers never interleave; the later one wins.

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace corvane::platform {

// Errors are the system's display text ("Permission denied (os error 13)").
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace corvane::platform
