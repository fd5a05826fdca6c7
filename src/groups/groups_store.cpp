#include "groups/groups_store.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/time_text.hpp"
#include "core/uuid.hpp"
#include "groups/atomic_file.hpp"
#include "groups/envelope.hpp"
#include "groups/text_util.hpp"
#include "records/record.hpp"

namespace corvane::groups {

namespace fs = std::filesystem;
using records::GroupsData;

namespace {

constexpr std::string_view k_unreadable_infix = ".unreadable-";

struct BackupEntry {
  std::string name;
  fs::path path;
};

// Backups of `file` in `folder`, greatest name first; only regular files count.
std::vector<BackupEntry> list_backups(const fs::path& folder, std::string_view file_name,
                                      bool& listed) {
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

bool parses_as_groups(std::string_view text) {
  return records::from_text<GroupsData>(text).has_value();
}

}  // namespace

bool is_backup_name(std::string_view entry_name, std::string_view file_name) {
  return entry_name.size() >= file_name.size() + 4 && entry_name.starts_with(file_name) &&
         entry_name.ends_with(".bak");
}

GroupsStore::GroupsStore(FolderResolver data_folder, GroupsKeys& keys, StoreClock clock)
    : data_folder_(std::move(data_folder)), keys_(keys), clock_(std::move(clock)) {}

std::string GroupsStore::utc_stamp() const {
  return format_compact_date_time(utc_from_time_point(clock_.utc()));
}

bool GroupsStore::fresh(std::chrono::steady_clock::time_point loaded_at) const {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(clock_.steady() - loaded_at).count();
  return elapsed <= 4;
}

Result<fs::path> GroupsStore::groups_file_path() {
  auto folder = data_folder_();
  if (!folder) return Err(folder.error());
  std::error_code ec;
  if (!fs::exists(*folder, ec)) {
    fs::create_directories(*folder, ec);
    if (ec) return Err(ec.message());
  }
  return *folder / k_groups_file_name;
}

Status GroupsStore::save_groups_file(GroupsData data) {
  for (auto& group : data.groups) {
    std::set<std::string> seen;
    for (auto& device : group.devices) {
      if (seen.contains(device.id)) {
        say("[GROUPS_SAVE] WARNING: Duplicate device ID '{}' found in group '{}' - regenerating",
            device.id, group.name);
        device.id = new_uuid_v4();
      }
      seen.insert(device.id);
    }
  }
  auto path = groups_file_path();
  if (!path) return Err(path.error());
  if (auto present = read_whole_file(*path);
      present && !present->empty() && !utf8_error(*present)) {
    if (auto st = backup_groups_file(*path); !st) {
      say("[GROUPS] WARNING: Failed to create backup: {}", st.error());
    }
  }
  const std::string text = records::to_indented(data);
  auto sealed = encrypt_groups_data(keys_.current(), text);
  if (!sealed) return Err(sealed.error());
  if (auto st = interrupted("save_before_write"); !st) return st;
  fs::path temp = *path;
  temp.replace_extension("enc.tmp");
  if (auto st = replace_file_through(*path, temp, *sealed); !st) return st;

  std::unique_lock text_lock(text_cache_mutex_);
  std::unique_lock export_lock(export_cache_mutex_);
  text_cache_.reset();
  export_cache_.groups.reset();
  {
    std::lock_guard registry(registry_mutex_);
    device_registry_.clear();
  }
  {
    std::lock_guard mapping(ip_mapping_mutex_);
    ip_mapping_.clear();
  }
  return {};
}

Status GroupsStore::backup_groups_file(const fs::path& path) {
  if (!file_exists(path)) return {};
  const fs::path folder = path.parent_path();
  if (folder.empty()) return Err("no parent dir");
  const std::string file_name = path.filename().string();
  const fs::path backup = folder / fmt::format("{}.{}.bak", file_name, utc_stamp());
  auto content = read_whole_file(path);
  if (!content) return Err(fmt::format("backup copy failed: {}", content.error()));
  if (auto st = replace_file_atomically(backup, *content, "copy"); !st) {
    return Err(fmt::format("backup copy failed: {}", st.error()));
  }

  std::int64_t elapsed = 0;
  {
    std::lock_guard lock(prune_mutex_);
    if (!last_backup_prune_) last_backup_prune_ = clock_.steady();
    elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.steady() - *last_backup_prune_)
            .count();
  }
  if (elapsed > 300) {
    bool listed = false;
    const auto backups = list_backups(folder, file_name, listed);
    for (std::size_t i = 5; i < backups.size(); ++i) {
      std::error_code ec;
      fs::remove(backups[i].path, ec);
    }
    std::lock_guard lock(prune_mutex_);
    last_backup_prune_ = clock_.steady();
  }
  return {};
}

void GroupsStore::mark_migrated() {
  if (auto folder = data_folder_()) (void)keys_.mark_key_migrated(*folder);
}

std::optional<std::string> GroupsStore::restore_from_backups(const fs::path& path) {
  const fs::path folder = path.parent_path();
  const std::string file_name = path.filename().string();
  if (folder.empty() || file_name.empty()) return std::nullopt;
  bool listed = false;
  const auto backups = list_backups(folder, file_name, listed);
  if (!listed) return std::nullopt;
  if (backups.empty()) {
    say("[GROUPS] No backup files found for restoration");
    return std::nullopt;
  }
  say("[GROUPS] Main file corrupt/unreadable, attempting restoration from {} backup(s)",
      backups.size());
  for (const auto& backup : backups) {
    auto content = read_whole_file(backup.path);
    if (content) {
      if (auto bad = utf8_error(*content)) content = Err(*bad);
    }
    if (!content) {
      say("[GROUPS] Backup {} failed to read: {}", backup.name, content.error());
      continue;
    }
    bool legacy = false;
    std::string text;
    if (auto current = decrypt_groups_data(keys_.current(), *content)) {
      if (!parses_as_groups(*current)) {
        say("[GROUPS] Backup {} decrypted but contains invalid JSON structure", backup.name);
        continue;
      }
      text = std::move(*current);
    } else {
      auto old = decrypt_with_legacy_key(keys_.legacy(), *content);
      if (!old) {
        say("[GROUPS] Backup {} failed to decrypt with any key", backup.name);
        continue;
      }
      if (!parses_as_groups(*old)) continue;
      text = std::move(*old);
      legacy = true;
    }
    if (legacy) {
      say("[GROUPS] Successfully restored from backup using LEGACY key: {}", backup.name);
    } else {
      say("[GROUPS] Successfully restored from backup: {}", backup.name);
    }
    auto sealed = encrypt_groups_data(keys_.current(), text);
    if (!sealed) return text;
    // Whole or not at all, under a temporary name the save does not use.
    if (auto st = replace_file_atomically(path, *sealed, "restore"); !st) {
      if (legacy) {
        say("[GROUPS] Warning: Could not overwrite main file after migration: {}", st.error());
      } else {
        say("[GROUPS] Warning: Could not overwrite main file after restore: {}", st.error());
      }
      return text;
    }
    if (legacy) {
      say("[GROUPS] Main file migrated from legacy key successfully");
      mark_migrated();
    } else {
      say("[GROUPS] Main file restored from backup successfully");
    }
    return text;
  }
  say("[GROUPS] All backup restoration attempts failed");
  return std::nullopt;
}

Result<std::string> GroupsStore::load_groups_file() {
  {
    std::shared_lock lock(text_cache_mutex_);
    if (text_cache_ && fresh(text_cache_->loaded_at)) return text_cache_->text;
  }
  std::unique_lock lock(text_cache_mutex_);
  if (text_cache_ && fresh(text_cache_->loaded_at)) return text_cache_->text;
  auto text = load_locked();
  if (!text) return text;
  if (auto st = rebuild_ip_mapping(*text); !st) {
    say("[GROUPS] Warning: Failed to rebuild IP mapping: {}", st.error());
  }
  text_cache_ = TextCache{clock_.steady(), *text};
  return text;
}

Result<std::string> GroupsStore::unusable_file(const fs::path& path, const std::string& reason) {
  // Keep the file: a later save must not replace it and pruning must not reach it.
  fs::path aside = path;
  aside += fmt::format("{}{}", k_unreadable_infix, utc_stamp());
  for (int n = 1; file_exists(aside); ++n) {
    aside = path;
    aside += fmt::format("{}{}-{}", k_unreadable_infix, utc_stamp(), n);
  }
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (ec) {
    return Err(fmt::format("Groups file {} cannot be opened ({}) and could not be moved aside: {}",
                           path.string(), reason, ec.message()));
  }
  (void)sync_folder(path.parent_path());
  say("[GROUPS] Unreadable groups file kept as {}", aside.filename().string());
  if (auto restored = restore_from_backups(path)) return std::move(*restored);
  say("[GROUPS] WARNING: Could not restore from any backup");
  return Err(fmt::format(
      "Groups file cannot be opened ({}); it was kept as {} and no backup could be restored",
      reason, aside.filename().string()));
}

Result<std::string> GroupsStore::load_locked() {
  auto path = groups_file_path();
  if (!path) return Err(path.error());

  if (!file_exists(*path)) {
    if (auto restored = restore_from_backups(*path)) return std::move(*restored);
    auto sealed = encrypt_groups_data(keys_.current(), k_empty_groups_text);
    if (!sealed) return Err(sealed.error());
    if (auto st = replace_file_atomically(*path, *sealed, "create"); !st) return Err(st.error());
    say("[GROUPS] Created new empty groups file (no backups available)");
    return std::string(k_empty_groups_text);
  }

  auto content = read_whole_file(*path);
  if (!content) return unusable_file(*path, content.error());
  if (auto bad = utf8_error(*content)) return unusable_file(*path, *bad);

  auto text = decrypt_groups_data(keys_.current(), *content);
  if (text) {
    if (parses_as_groups(*text)) return std::move(*text);
    return unusable_file(*path, "its content is not a valid groups list");
  }
  // Without a key nothing can be judged: leave the file alone.
  if (!keys_.current().filled()) return Err(text.error());
  say("[GROUPS] Main file decryption with current key failed: {}", text.error());
  if (!keys_.legacy_groups_key_available()) return unusable_file(*path, text.error());

  auto old = decrypt_with_legacy_key(keys_.legacy(), *content);
  if (!old || !parses_as_groups(*old)) return unusable_file(*path, text.error());
  auto sealed = encrypt_groups_data(keys_.current(), *old);
  if (!sealed) return std::move(*old);
  if (auto st = replace_file_atomically(*path, *sealed, "migrate"); !st) {
    say("[GROUPS] Warning: Could not save migrated file: {}", st.error());
    return std::move(*old);
  }
  // A stop here leaves the file under the new key and the legacy key still kept: the next
  // run opens the file with the current key and nothing is lost.
  if (auto st = interrupted("after_migrated_file_written"); !st) return Err(st.error());
  mark_migrated();
  return std::move(*old);
}

Status GroupsStore::rebuild_ip_mapping(std::string_view groups_text) {
  auto data = records::from_text<GroupsData>(groups_text);
  if (!data) return Err(data.error().text());
  std::lock_guard lock(ip_mapping_mutex_);
  ip_mapping_.clear();
  for (const auto& group : data->groups) {
    for (const auto& device : group.devices) ip_mapping_[device.ip_address].push_back(device.id);
  }
  return {};
}

std::vector<std::string> GroupsStore::devices_for_ip(std::string_view address) const {
  std::lock_guard lock(ip_mapping_mutex_);
  const auto it = ip_mapping_.find(address);
  return it == ip_mapping_.end() ? std::vector<std::string>{} : it->second;
}

Result<GroupsData> GroupsStore::load_groups_cached() {
  {
    std::shared_lock lock(export_cache_mutex_);
    if (export_cache_.groups && fresh(export_cache_.loaded_at)) return *export_cache_.groups;
  }
  auto text = load_groups_file();
  if (!text) return Err(text.error());
  auto data = records::from_text<GroupsData>(*text);
  if (!data) return Err(data.error().text());
  {
    std::lock_guard lock(registry_mutex_);
    device_registry_.clear();
    for (const auto& group : data->groups) {
      for (const auto& device : group.devices) device_registry_.insert_or_assign(device.id, device);
    }
  }
  std::unique_lock lock(export_cache_mutex_);
  export_cache_.groups = *data;
  export_cache_.loaded_at = clock_.steady();
  return std::move(*data);
}

std::optional<records::Device> GroupsStore::registered_device(std::string_view id) const {
  std::lock_guard lock(registry_mutex_);
  const auto it = device_registry_.find(id);
  if (it == device_registry_.end()) return std::nullopt;
  return it->second;
}

}  // namespace corvane::groups
