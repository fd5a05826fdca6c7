#pragma once
// What the groups store's saving and its recovery (groups_recovery.cpp) share about the
// files in the data folder: how they are written, held open and listed. Private to the
// folder.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "groups/groups_store.hpp"
#include "platform/atomic_file.hpp"
#include "platform/unique_fd.hpp"
#include "records/record.hpp"

namespace corvane::groups {

inline constexpr std::string_view k_unreadable_infix = ".unreadable-";

struct BackupEntry {
  std::string name;
  std::filesystem::path path;
};

// Backups of `file_name` in `folder`, greatest name first; only regular files count.
// `listed` says whether the folder could be listed.
inline std::vector<BackupEntry> list_backups(const std::filesystem::path& folder,
                                             std::string_view file_name, bool& listed) {
  namespace fs = std::filesystem;
  std::vector<BackupEntry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  listed = !ec;
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    // Symbolic links and folders are never backups, whatever they point at.
    const bool regular = it->symlink_status(type_ec).type() == fs::file_type::regular;
    if (!is_backup_name(name, file_name) || !regular || type_ec) continue;
    out.push_back({name, it->path()});
  }
  std::sort(out.begin(), out.end(),
            [](const BackupEntry& a, const BackupEntry& b) { return a.name > b.name; });
  return out;
}

inline bool parses_as_groups(std::string_view text) {
  return records::from_text<records::GroupsData>(text).has_value();
}

// The files of the store are readable by their owner only.
inline platform::AtomicWriteOptions store_write(std::string temp_name,
                                                std::chrono::system_clock::time_point at) {
  return {.mode = 0600, .temp_name = std::move(temp_name), .stage_prefixes = true, .modified = at};
}

inline std::shared_ptr<const platform::UniqueFd> held_open(platform::UniqueFd file) {
  if (!file) return nullptr;
  return std::make_shared<const platform::UniqueFd>(std::move(file));
}

}  // namespace corvane::groups
