#pragma once
// The groups file "groups.groupsdb.enc": its one writer (save with timestamped backups and
// pruning), its one reader (load with a 5-second cache, migration from the legacy key and
// restore from the backups), the index of devices by address, and the parsed-groups cache
// of the export commands. One object per process; commands reach it as managed state.
//
// Calls block on file I/O and run on the runtime's blocking pool. Every read-change-write
// cycle of the groups holds `edit_lock()` from its load to the end of its save; the save
// itself never takes it.
//
// Unlike a plain overwrite, a groups file that cannot be read, decrypted or parsed is never
// replaced: it is moved aside as "groups.groupsdb.enc.unreadable-<UTC stamp>" (a name that
// pruning never touches), the backups are tried, and when none restores the load fails
// with a clear error. Every write is temporary file, sync, rename, folder sync.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "groups/groups_key.hpp"
#include "records/devices.hpp"

namespace corvane::groups {

inline constexpr std::string_view k_groups_file_name = "groups.groupsdb.enc";
inline constexpr std::string_view k_empty_groups_text = "{\n  \"groups\": []\n}";

struct StoreClock {
  std::function<std::chrono::steady_clock::time_point()> steady = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<std::chrono::system_clock::time_point()> utc = [] {
    return std::chrono::system_clock::now();
  };
};

class GroupsStore {
 public:
  using FolderResolver = std::function<Result<std::filesystem::path>()>;

  GroupsStore(FolderResolver data_folder, GroupsKeys& keys, StoreClock clock = {});

  // The path of the groups file; creates the folder when missing.
  Result<std::filesystem::path> groups_file_path();

  // Repairs duplicate device ids within each group, backs up the present file, writes the
  // new one and empties every cache. Errors: the folder's text, the writer's text, the
  // encryption's text, "write tmp failed: {}", "atomic rename failed: {}".
  Status save_groups_file(records::GroupsData data);
  Status backup_groups_file(const std::filesystem::path& path);
  std::optional<std::string> restore_from_backups(const std::filesystem::path& path);

  // The groups JSON text. Errors: the folder's text, the encryption's or write's text
  // when a new file cannot be made, a missing groups key, or an unusable file that no
  // backup restores.
  Result<std::string> load_groups_file();
  Status rebuild_ip_mapping(std::string_view groups_text);
  std::vector<std::string> devices_for_ip(std::string_view address) const;

  // The export commands' parsed copy, answered for 5 seconds without a load.
  Result<records::GroupsData> load_groups_cached();
  std::optional<records::Device> registered_device(std::string_view id) const;

  std::mutex& edit_lock() { return edit_lock_; }
  GroupsKeys& keys() { return keys_; }
  Result<std::filesystem::path> data_folder() { return data_folder_(); }

  // Named points of the load and save where tests stop the procedure as a crash would.
  std::function<Status(std::string_view point)> interrupt;

 private:
  Status interrupted(std::string_view point) const {
    return interrupt ? interrupt(point) : Status();
  }
  bool fresh(std::chrono::steady_clock::time_point loaded_at) const;
  Result<std::string> load_locked();
  Result<std::string> unusable_file(const std::filesystem::path& path, const std::string& reason);
  std::string utc_stamp() const;
  void mark_migrated();

  FolderResolver data_folder_;
  GroupsKeys& keys_;
  StoreClock clock_;

  std::mutex edit_lock_;

  struct TextCache {
    std::chrono::steady_clock::time_point loaded_at;
    std::string text;
  };
  std::shared_mutex text_cache_mutex_;
  std::optional<TextCache> text_cache_;

  struct ExportCache {
    std::chrono::steady_clock::time_point loaded_at;
    std::optional<records::GroupsData> groups;
  };
  std::shared_mutex export_cache_mutex_;
  ExportCache export_cache_;

  mutable std::mutex registry_mutex_;
  std::map<std::string, records::Device, std::less<>> device_registry_;

  mutable std::mutex ip_mapping_mutex_;
  std::map<std::string, std::vector<std::string>, std::less<>> ip_mapping_;

  std::mutex prune_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_backup_prune_;
};

// Whether a folder entry name is a backup of the groups file `file_name`.
bool is_backup_name(std::string_view entry_name, std::string_view file_name);

}  // namespace corvane::groups
