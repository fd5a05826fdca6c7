#pragma once
// Files at paths the page names. Such a path may name a FIFO or a device, whose open()
// waits for a peer that never comes, or a folder: what is to be read must be a regular
// file, and what is to be written over a regular file or nothing. The checks never wait:
// files are opened with O_NONBLOCK and looked at through the open descriptor.

#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace corvane::platform {

// The cause text of a refused path.
inline constexpr std::string_view k_not_a_regular_file = "Not a regular file";

// Opens `path` for reading (links followed). Errors: `k_not_a_regular_file`, or the
// system's text. The descriptor blocks again, as a plain open() would give it.
Result<UniqueFd> open_regular_file(const std::filesystem::path& path);

// Whether something other than a regular file is at `path` (links followed): a folder, a
// FIFO, a device, which an output must not replace. Nothing there, or a path that cannot
// be looked at (the write then fails with its own text), answers false.
bool holds_other_than_regular_file(const std::filesystem::path& path);

}  // namespace corvane::platform
