#pragma once
// Moving a store's file that cannot be read out of the way without losing it: it is renamed,
// in its own folder, to "<name><infix><UTC time %Y%m%d%H%M%S>" ("-2", "-3", ... appended
// when that name is taken), a name no store reads, writes or prunes. An existing file is
// never replaced. A database's side files ("-wal", "-journal", ...) go with it under the
// new name followed by their own suffix, so that the kept copy stays whole.
//
//   auto aside = set_file_aside(folder / "trend_logs.sqlite", ".unreadable-", now,
//                               k_sqlite_side_files);
//   if (!aside) return Err(...);

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::platform {

// The side files SQLite keeps beside a database.
inline constexpr std::string_view k_sqlite_side_files[] = {"-wal", "-shm", "-journal"};

// The first free name for `path` set aside at `now` (free also for each of `side_files`).
std::filesystem::path aside_path(const std::filesystem::path& path, std::string_view infix,
                                 std::chrono::system_clock::time_point now,
                                 std::span<const std::string_view> side_files = {});

// Renames `path` (a file or a folder), then each of its side files that exists, to
// `aside_path`; answers the new path, or the system's text when `path` could not be moved.
Result<std::filesystem::path> set_file_aside(const std::filesystem::path& path,
                                             std::string_view infix,
                                             std::chrono::system_clock::time_point now,
                                             std::span<const std::string_view> side_files = {});

// Moves `aside`, a file or folder set aside earlier, back to `path` (its side files too),
// never over anything there; the system's text when it cannot.
Status put_back_aside(const std::filesystem::path& aside, const std::filesystem::path& path,
                      std::span<const std::string_view> side_files = {});

// What the page is told when a store was set aside and begun anew: "<what> <path> could not
// be read (<reason>). It was kept unchanged as <aside>; <then>."
std::string set_aside_notice(std::string_view what, const std::filesystem::path& path,
                             std::string_view reason, const std::filesystem::path& aside,
                             std::string_view then);

}  // namespace corvane::platform
