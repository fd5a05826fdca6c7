#pragma once
// Showing a file or folder in the desktop's file manager: a file with its folder opened
// and the file selected, a folder opened itself. The file manager is asked over the
// session bus (org.freedesktop.FileManager1: ShowItems for a file, ShowFolders for a
// folder, through the `gdbus` tool); when that fails, `xdg-open` opens the folder. Every
// program is started with an argument vector, never through a shell.
//
// In automated runs (CORVANE_TEST_RUN=1) nothing is started: the argument vector that
// would have run is appended as one JSON line to the file CORVANE_TEST_REVEAL_LOG names,
// when set. Blocking (waits for the bus call, at most a few seconds); any thread.

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace corvane::platform {

// Errors: "Choose a file path to reveal" (blank), "Exported file no longer exists on disk"
// (no entry at `path`, which is used untrimmed), "Failed to open File Explorer: " and the
// reason.
Status reveal_in_file_manager(const std::string& path);

// The bus call that shows `path` (an existing entry; `is_folder` when it is a folder).
std::vector<std::string> file_manager_call(const std::filesystem::path& path, bool is_folder);

// "file://" and the absolute path, every byte but unreserved ones and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

}  // namespace corvane::platform
