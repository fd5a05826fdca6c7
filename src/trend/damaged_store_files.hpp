#pragma once
// The trend databases whose file is damaged: the file is kept byte for byte as
// "<name>.unreadable-<UTC time>" with its side files (platform/set_aside_file.hpp), a new
// empty database takes its place and the page is told where the old one lies.
//
// A file is set aside only when SQLite met damage in it (SQLITE_CORRUPT, SQLITE_NOTADB)
// and a fresh look at it (`find_damage`) shows that damage now. So a sound file that a lock,
// a read-only folder or a full disk keeps from opening stays where it is, and so does a new
// file that another command made in the place of one it already set aside.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite.hpp"

namespace corvane::trend {

class TrendLogState;

// What the page is told: "<what> <path> could not be read (<damage>). It was kept unchanged
// as <aside>; a new empty one was made in its place." Or, when the file could not be moved:
// "<path> cannot be read (<damage>) and could not be set aside: <why>".
struct SetAsideOutcome {
  bool moved = false;
  std::string text;
};
SetAsideOutcome set_damaged_file_aside(const std::filesystem::path& path, std::string_view what,
                                       const SqliteError& damage);

// After a command failed having met damage in `damaged` (`files_damaged_since`): sets aside
// each of the two trend databases among them that a fresh look finds damaged and makes a
// new one in its place, and answers what the page is told. The trend-log database is
// handled under its lock, its connection closed first (leaving its write-ahead log as it
// is); the device store only when `device_store_unused` (the caller holds the trend job
// lock, so no job writes it).
std::vector<std::string> recover_damaged_trend_stores(
    TrendLogState& state, std::span<const std::filesystem::path> damaged, bool device_store_unused);

}  // namespace corvane::trend
