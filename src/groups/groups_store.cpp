#include "groups/groups_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/crypto/secure_bytes.hpp"
#include "core/heap.hpp"
#include "core/time_text.hpp"
#include "core/uuid.hpp"
#include "groups/envelope.hpp"
#include "groups/text_util.hpp"
#include "platform/atomic_file.hpp"
#include "platform/set_aside_file.hpp"
#include "platform/utf8.hpp"
#include "records/record.hpp"

namespace corvane::groups {

namespace fs = std::filesystem;
using platform::file_exists;
using platform::read_whole_file;
using records::GroupsData;

namespace {

constexpr std::string_view k_unreadable_infix = ".unreadable-";
constexpr std::size_t k_backups_kept = 5;
// From this size on (some three hundred devices) a save or a read of the groups leaves
// megabytes of freed intermediates in the heaps of the threads that ran it: they go back to
// the system at once.
constexpr std::size_t k_large_groups_text = 256 << 10;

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

// A backup no longer kept becomes the next save's temporary file, which is written over
// in place: the save reuses its storage instead of freeing it here and allocating anew.
void retire_backup(const fs::path& backup) {
  std::error_code ec;
  fs::rename(backup, backup.parent_path() / k_groups_temp_file_name, ec);
  if (ec) fs::remove(backup, ec);
}

// Keeps the five greatest backup names, and `keep` whatever its place.
void prune_backups(const fs::path& folder, std::string_view file_name, std::string_view keep) {
  bool listed = false;
  const auto backups = list_backups(folder, file_name, listed);
  for (std::size_t i = k_backups_kept; i < backups.size(); ++i) {
    if (backups[i].name != keep) retire_backup(backups[i].path);
  }
}

SharedGroups shared_groups(GroupsData data) {
  SharedGroups groups;
  groups.reserve(data.groups.size());
  for (auto& group : data.groups) {
    groups.push_back(std::make_shared<const records::Group>(std::move(group)));
  }
  return groups;
}

bool parses_as_groups(std::string_view text) {
  return records::from_text<GroupsData>(text).has_value();
}

// The files of the store are readable by their owner only.
platform::AtomicWriteOptions store_write(std::string temp_name,
                                         std::chrono::system_clock::time_point at) {
  return {.mode = 0600, .temp_name = std::move(temp_name), .stage_prefixes = true, .modified = at};
}

std::shared_ptr<const platform::UniqueFd> held_open(platform::UniqueFd file) {
  if (!file) return nullptr;
  return std::make_shared<const platform::UniqueFd>(std::move(file));
}

// Whether `path` (not followed, were it a link) is the file open as `fd`.
bool is_open_file(int fd, const fs::path& path) {
  struct stat open {};
  struct stat named {};
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::string set_aside_message(const std::string& reason, const fs::path& aside) {
  return fmt::format(
      "The groups file cannot be opened ({}) and no backup could restore it. It was kept "
      "unchanged as {}. Move that file out of the folder to start over with no groups.",
      reason, aside.string());
}

}  // namespace

bool is_backup_name(std::string_view entry_name, std::string_view file_name) {
  return entry_name.size() >= file_name.size() + 4 && entry_name.starts_with(file_name) &&
         entry_name.ends_with(".bak");
}

std::optional<std::size_t> GroupsEdit::find(std::string_view group_id) const {
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    if (groups_[i]->id == group_id) return i;
  }
  return std::nullopt;
}

std::optional<GroupsEdit::DevicePlace> GroupsEdit::find_device(std::string_view device_id) const {
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    const auto& devices = groups_[g]->devices;
    for (std::size_t d = 0; d < devices.size(); ++d) {
      if (devices[d].id == device_id) return DevicePlace{g, d};
    }
  }
  return std::nullopt;
}

records::Group& GroupsEdit::change(std::size_t index) {
  auto& own = own_.at(index);
  if (!own) {
    own = std::make_shared<records::Group>(*groups_[index]);
    groups_[index] = own;
  }
  return *own;
}

GroupsStore::GroupsStore(FolderResolver data_folder, GroupsKeys& keys, StoreClock clock)
    : data_folder_(std::move(data_folder)), keys_(keys), clock_(std::move(clock)) {}

GroupsStore::~GroupsStore() {
  spare_text_.resize(spare_text_.capacity());
  crypto::secure_wipe(spare_text_.data(), spare_text_.size());
}

std::string GroupsStore::utc_stamp(std::chrono::system_clock::time_point at) const {
  return format_compact_date_time(utc_from_time_point(at));
}

std::shared_ptr<const GroupsStore::Held> GroupsStore::held_now() {
  std::shared_lock lock(text_cache_mutex_);
  return held_;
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

Status GroupsStore::write_groups_file(const fs::path& path, std::string_view sealed,
                                      std::string_view temp_tag,
                                      std::shared_ptr<const platform::UniqueFd>* opened) {
  auto options = store_write(fmt::format("{}.{}.tmp", k_groups_file_name, temp_tag), clock_.utc());
  platform::UniqueFd file;
  if (opened != nullptr) options.opened = &file;
  if (auto st = platform::write_file_atomically(path, sealed, options); !st) return st;
  if (opened != nullptr) *opened = held_open(std::move(file));
  return {};
}

bool GroupsStore::keep_as_backup(const fs::path& file, const std::string& backup_name,
                                 std::chrono::system_clock::time_point at) {
  const fs::path target = file.parent_path() / backup_name;
  // The rename that follows gives the groups file's name to the new bytes, so the bytes
  // replaced then lie under the backup's name alone: the backup costs no copy, and no
  // later write to the groups file, in place or not, reaches it. Where the file system
  // has no hard links, the bytes are copied.
  if (!hard_link(file, target)) return true;
  auto content = read_whole_file(file);
  if (!content) {
    say("[GROUPS] WARNING: Failed to create backup: backup copy failed: {}", content.error());
    return false;
  }
  // Backups add redundancy to a file that is synced itself: they are not synced.
  auto options = store_write(backup_name + ".tmp", at);
  options.sync = false;
  if (auto st = platform::write_file_atomically(target, *content, options); !st) {
    say("[GROUPS] WARNING: Failed to create backup: backup copy failed: {}", st.error());
  }
  return false;
}

Status GroupsStore::save_groups_file(GroupsData data) {
  SharedGroups groups = shared_groups(std::move(data));
  // Groups unchanged since the last save are copied from its text.
  auto earlier = held_now();
  std::vector<std::optional<std::size_t>> reuse;
  if (earlier && earlier->parsed &&
      earlier->written.group_spans.size() == earlier->parsed->size()) {
    reuse = unchanged_groups(groups, *earlier->parsed);
  }
  return save_groups(std::move(groups), reuse, std::move(earlier));
}

Status GroupsStore::save_groups_file(GroupsEdit edit) {
  // A group the edit left alone is one the held groups share; where the held ones are
  // still those the edit began with, it lies in the last save's text.
  auto earlier = held_now();
  std::vector<std::optional<std::size_t>> reuse(edit.groups_.size());
  if (earlier && earlier->parsed) {
    const SharedGroups& held = *earlier->parsed;
    std::unordered_map<const records::Group*, std::size_t> held_at;
    for (std::size_t i = 0; i < edit.groups_.size(); ++i) {
      if (edit.own_[i]) continue;
      const records::Group* group = edit.groups_[i].get();
      if (i < held.size() && held[i].get() == group) {
        reuse[i] = i;
        continue;
      }
      if (held_at.empty()) {
        for (std::size_t j = held.size(); j-- > 0;) held_at[held[j].get()] = j;
      }
      if (auto it = held_at.find(group); it != held_at.end()) reuse[i] = it->second;
    }
  }
  return save_groups(std::move(edit.groups_), reuse, std::move(earlier));
}

Status GroupsStore::save_groups(SharedGroups groups,
                                const std::vector<std::optional<std::size_t>>& reuse,
                                std::shared_ptr<const Held> earlier) {
  // Only a text this store wrote has its groups' spans; its groups were repaired when it
  // was written, so their ids are unique.
  const bool spans =
      earlier && earlier->parsed && earlier->written.group_spans.size() == earlier->parsed->size();
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (spans && i < reuse.size() && reuse[i]) continue;
    // Kept whole while `seen` views its ids.
    const std::shared_ptr<const records::Group> group = groups[i];
    std::unordered_set<std::string_view> seen;
    std::shared_ptr<records::Group> repaired;
    for (std::size_t d = 0; d < group->devices.size(); ++d) {
      const std::string& id = group->devices[d].id;
      if (seen.insert(id).second) continue;
      say("[GROUPS_SAVE] WARNING: Duplicate device ID '{}' found in group '{}' - regenerating", id,
          group->name);
      // Held groups are never changed: a repair changes a copy.
      if (!repaired) {
        repaired = std::make_shared<records::Group>(*group);
        groups[i] = repaired;
      }
      repaired->devices[d].id = new_uuid_v4();
      seen.insert(repaired->devices[d].id);
    }
  }
  auto path = groups_file_path();
  if (!path) return Err(path.error());

  std::unique_lock buffers(save_mutex_);
  GroupsText text =
      write_groups_text(groups, spans ? reuse : std::vector<std::optional<std::size_t>>(),
                        spans ? &earlier->written : nullptr,
                        earlier ? earlier->written.text.size() : 0, std::move(spare_text_));
  spare_text_.clear();
  if (auto st = encrypt_groups_data_into(keys_.current(), text.text, sealed_); !st) return st;
  if (auto st = interrupted("save_before_write"); !st) return st;

  const auto now = clock_.utc();
  const std::string backup_name = fmt::format("{}.{}.bak", k_groups_file_name, utc_stamp(now));
  const fs::path folder = path->parent_path();
  // The file this save replaces becomes the backup of this second; an empty or missing
  // one has nothing to keep.
  const auto present = platform::file_identity(*path);
  const bool keep = present && present->size > 0;
  std::error_code ec;
  if (keep && fs::symlink_status(folder / backup_name, ec).type() == fs::file_type::regular) {
    // An earlier save of this same second kept a state this one supersedes: its storage
    // is the temporary file written below.
    retire_backup(folder / backup_name);
  }
  bool linked = false;
  platform::UniqueFd written;
  auto write = store_write(std::string(k_groups_temp_file_name), now);
  write.reuse_temp = true;
  write.opened = &written;
  write.before_rename = [&] {
    if (keep) linked = keep_as_backup(*path, backup_name, now);
  };
  if (auto st = platform::write_file_atomically(*path, sealed_, write); !st) {
    // The groups file is unchanged: a second name of it would be no backup.
    if (linked) fs::remove(folder / backup_name, ec);
    return st;
  }
  prune_backups(folder, k_groups_file_name, backup_name);
  auto held = std::make_shared<Held>();
  held->identity = platform::file_identity(*path);
  held->own_file = held_open(std::move(written));
  // A groups file is in place again: a set-aside one no longer blocks the load.
  fs::remove(folder / k_set_aside_marker_name, ec);

  const std::size_t saved_size = text.text.size();
  held->written = std::move(text);
  held->parsed = std::move(groups);
  std::shared_ptr<const Held> replaced;
  {
    std::unique_lock text_lock(text_cache_mutex_);
    replaced = std::exchange(held_, std::move(held));
    held_at_.reset();
    {
      std::lock_guard mapping(ip_mapping_mutex_);
      ip_mapping_.clear();
      ip_mapping_source_.reset();
    }
  }
  // The replaced text is the next save's buffer when nobody else still reads it: no new
  // reference to it can be taken, since it is held nowhere but here.
  earlier.reset();
  if (replaced && replaced.use_count() == 1) {
    // The count is read relaxed: the fence orders the last reader's use of the text, which
    // ended with its release of the count, before this store writes over it.
    std::atomic_thread_fence(std::memory_order_acquire);
    spare_text_ = std::move(const_cast<Held&>(*replaced).written.text);
  }
  if (saved_size >= k_large_groups_text) give_back_freed_heap();
  return {};
}

void GroupsStore::mark_migrated() {
  if (auto folder = data_folder_()) (void)keys_.mark_key_migrated(*folder);
}

std::optional<GroupsStore::Restored> GroupsStore::restore_from_backups(const fs::path& path) {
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
      if (auto bad = platform::utf8_error(*content)) content = Err(*bad);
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
    Restored restored{std::move(text), backup.name, nullptr};
    auto sealed = encrypt_groups_data(keys_.current(), restored.text);
    if (!sealed) return restored;
    // Whole or not at all, under a temporary name the save does not use.
    if (auto st = write_groups_file(path, *sealed, "restore", &restored.own_file); !st) {
      if (legacy) {
        say("[GROUPS] Warning: Could not overwrite main file after migration: {}", st.error());
      } else {
        say("[GROUPS] Warning: Could not overwrite main file after restore: {}", st.error());
      }
      return restored;
    }
    std::error_code ec;
    fs::remove(folder / k_set_aside_marker_name, ec);
    if (legacy) {
      say("[GROUPS] Main file migrated from legacy key successfully");
      mark_migrated();
    } else {
      say("[GROUPS] Main file restored from backup successfully");
    }
    return restored;
  }
  say("[GROUPS] All backup restoration attempts failed");
  return std::nullopt;
}

Result<std::string> GroupsStore::load_groups_file() {
  auto held = load_held();
  if (!held) return Err(held.error());
  return (*held)->written.text;
}

Result<GroupsData> GroupsStore::load_groups_data() {
  auto held = load_held();
  if (!held) return Err(held.error());
  if (!(*held)->parsed) return Err((*held)->parse_error);
  GroupsData data;
  data.groups.reserve((*held)->parsed->size());
  for (const auto& group : *(*held)->parsed) data.groups.push_back(*group);
  return data;
}

records::SavedGroupsLoad GroupsStore::load_saved_groups() {
  auto held = load_held();
  if (!held) return Err(records::SavedGroupsError{false, std::move(held.error())});
  const Held& now = **held;
  if (!now.parsed) return Err(records::SavedGroupsError{true, now.parse_error});
  std::call_once(now.shared_once, [&now] {
    now.shared = std::make_shared<const records::SavedGroups>(*now.parsed);
  });
  return now.shared;
}

Result<GroupsEdit> GroupsStore::edit_groups() {
  auto held = load_held();
  if (!held) return Err(held.error());
  if (!(*held)->parsed) return Err((*held)->parse_error);
  return GroupsEdit(*(*held)->parsed);
}

Result<std::shared_ptr<const GroupsStore::Held>> GroupsStore::load_held() {
  {
    std::shared_lock lock(text_cache_mutex_);
    if (held_ && held_at_ && fresh(*held_at_)) return held_;
  }
  std::unique_lock lock(text_cache_mutex_);
  if (held_ && held_at_ && fresh(*held_at_)) return held_;
  auto path = groups_file_path();
  if (!path) return Err(path.error());

  // The file is still the one the held groups came from: nothing to read again.
  if (held_ && held_->identity && platform::file_identity(*path) == held_->identity) {
    map_ip_addresses_of(held_);
    held_at_ = clock_.steady();
    return held_;
  }

  auto loaded = load_locked(*path);
  if (!loaded) return Err(loaded.error());
  auto held = std::make_shared<Held>();
  held->written.text = std::move(loaded->text);
  held->identity = loaded->identity;
  held->own_file = std::move(loaded->own_file);
  if (auto data = records::from_text<GroupsData>(held->written.text)) {
    held->parsed = shared_groups(std::move(*data));
  } else {
    held->parse_error = data.error().text();
  }
  map_ip_addresses_of(held);
  const bool large = held->written.text.size() >= k_large_groups_text;
  held_ = std::move(held);
  held_at_ = clock_.steady();
  std::shared_ptr<const Held> read = held_;
  lock.unlock();
  if (large) give_back_freed_heap();
  if (loaded->restored && restored_from_backup) restored_from_backup(*loaded->restored);
  return read;
}

Result<GroupsStore::Loaded> GroupsStore::unusable_file(const fs::path& path,
                                                       const std::string& reason) {
  // Keep the file: a later save must not replace it and pruning must not reach it.
  const fs::path aside = platform::aside_path(path, k_unreadable_infix, clock_.utc());
  // The record comes first: a load that finds the file gone and no record would start
  // over with no groups.
  const fs::path marker = path.parent_path() / k_set_aside_marker_name;
  if (auto st = platform::write_file_atomically(
          marker, aside.filename().string() + "\n" + reason + "\n", store_write("", clock_.utc()));
      !st) {
    return Err(
        fmt::format("The groups file {} cannot be opened ({}) and could not be set aside: {}",
                    path.string(), reason, st.error()));
  }
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (ec) {
    fs::remove(marker, ec);
    return Err(
        fmt::format("The groups file {} cannot be opened ({}) and could not be set aside: {}",
                    path.string(), reason, ec.message()));
  }
  (void)platform::sync_folder(path.parent_path());
  say("[GROUPS] Unreadable groups file kept as {}", aside.filename().string());
  if (auto own = write_back_own_groups(path, aside)) return std::move(*own);
  if (auto restored = restore_as_loaded(path, reason, aside)) return std::move(*restored);
  say("[GROUPS] WARNING: Could not restore from any backup");
  return Err(set_aside_message(reason, aside));
}

std::optional<Result<GroupsStore::Loaded>> GroupsStore::set_aside_file_missing(
    const fs::path& path) {
  // The groups file was set aside by an earlier load and nothing has replaced it yet.
  const fs::path marker = path.parent_path() / k_set_aside_marker_name;
  auto record = read_whole_file(marker);
  if (!record) {
    return Result<Loaded>(Err(fmt::format("cannot read {}: {}", marker.string(), record.error())));
  }
  const std::string_view content = *record;
  const auto line_end = content.find('\n');
  const std::string aside_name(trim_ascii(content.substr(0, line_end)));
  const std::string reason(
      line_end == std::string_view::npos ? "" : trim_ascii(content.substr(line_end + 1)));
  const fs::path aside = path.parent_path() / aside_name;
  if (aside_name.empty() || aside_name.find('/') != std::string::npos || !file_exists(aside)) {
    // The user has moved the set-aside file away: start over.
    std::error_code ec;
    fs::remove(marker, ec);
    say("[GROUPS] The set-aside groups file is no longer in the folder; starting over");
    return std::nullopt;
  }
  if (auto restored = restore_as_loaded(path, reason, aside)) {
    return Result<Loaded>(std::move(*restored));
  }
  return Result<Loaded>(Err(set_aside_message(reason, aside)));
}

std::optional<GroupsStore::Loaded> GroupsStore::restore_as_loaded(const fs::path& path,
                                                                  const std::string& reason,
                                                                  const fs::path& aside) {
  auto restored = restore_from_backups(path);
  if (!restored) return std::nullopt;
  Loaded loaded{std::move(restored->text), platform::file_identity(path),
                std::move(restored->own_file)};
  loaded.restored = BackupRestored{std::move(restored->backup), reason, aside};
  return loaded;
}

std::optional<GroupsStore::Loaded> GroupsStore::write_back_own_groups(const fs::path& path,
                                                                      const fs::path& aside) {
  // Under the exclusive cache lock: `held_` is what this store last read or wrote.
  if (!held_ || !held_->own_file || !is_open_file(held_->own_file->get(), aside)) {
    return std::nullopt;
  }
  auto sealed = encrypt_groups_data(keys_.current(), held_->written.text);
  if (!sealed) return std::nullopt;
  Loaded loaded{held_->written.text};
  if (auto st = write_groups_file(path, *sealed, "restore", &loaded.own_file); !st) {
    say("[GROUPS] Warning: Could not write back the groups this console saved: {}", st.error());
    return std::nullopt;
  }
  std::error_code ec;
  fs::remove(path.parent_path() / k_set_aside_marker_name, ec);
  say("[GROUPS] The groups file this console saved was changed in place; wrote back the "
      "groups it saved");
  loaded.identity = platform::file_identity(path);
  return loaded;
}

Result<GroupsStore::Loaded> GroupsStore::load_locked(const fs::path& path) {
  if (auto st = interrupted("read_file"); !st) return Err(st.error());
  platform::FileIdentity identity;
  auto content = read_whole_file(path, &identity);
  if (!content && !file_exists(path)) {
    if (file_exists(path.parent_path() / k_set_aside_marker_name)) {
      if (auto blocked = set_aside_file_missing(path)) return std::move(*blocked);
    }
    if (auto restored = restore_as_loaded(path, "", "")) return std::move(*restored);
    auto sealed = encrypt_groups_data(keys_.current(), k_empty_groups_text);
    if (!sealed) return Err(sealed.error());
    Loaded created{std::string(k_empty_groups_text)};
    if (auto st = write_groups_file(path, *sealed, "create", &created.own_file); !st) {
      return Err(st.error());
    }
    say("[GROUPS] Created new empty groups file (no backups available)");
    created.identity = platform::file_identity(path);
    return created;
  }

  if (!content) return unusable_file(path, content.error());
  if (auto bad = platform::utf8_error(*content)) return unusable_file(path, *bad);

  auto text = decrypt_groups_data(keys_.current(), *content);
  if (text) {
    if (parses_as_groups(*text)) return Loaded{std::move(*text), identity};
    return unusable_file(path, "its content is not a valid groups list");
  }
  // Without a key nothing can be judged: leave the file alone.
  if (!keys_.current().filled()) return Err(text.error());
  say("[GROUPS] Main file decryption with current key failed: {}", text.error());
  if (!keys_.legacy_groups_key_available()) return unusable_file(path, text.error());

  auto old = decrypt_with_legacy_key(keys_.legacy(), *content);
  if (!old || !parses_as_groups(*old)) return unusable_file(path, text.error());
  auto sealed = encrypt_groups_data(keys_.current(), *old);
  if (!sealed) return Loaded{std::move(*old), identity};
  Loaded migrated{std::move(*old)};
  if (auto st = write_groups_file(path, *sealed, "migrate", &migrated.own_file); !st) {
    say("[GROUPS] Warning: Could not save migrated file: {}", st.error());
    migrated.identity = identity;
    return migrated;
  }
  // A stop here leaves the file under the new key and the legacy key still kept: the next
  // run opens the file with the current key and nothing is lost.
  if (auto st = interrupted("after_migrated_file_written"); !st) return Err(st.error());
  mark_migrated();
  migrated.identity = platform::file_identity(path);
  return migrated;
}

void GroupsStore::map_ip_addresses_of(std::shared_ptr<const Held> held) {
  if (!held->parsed) {
    say("[GROUPS] Warning: Failed to rebuild IP mapping: {}", held->parse_error);
    return;
  }
  // Built when it is first asked for: most loads are a command's, which never asks.
  std::lock_guard lock(ip_mapping_mutex_);
  ip_mapping_source_ = std::move(held);
}

void GroupsStore::replace_ip_mapping(const Held& held) const {
  ip_mapping_.clear();
  for (const auto& group : *held.parsed) {
    for (const auto& device : group->devices) ip_mapping_[device.ip_address].push_back(device.id);
  }
}

Status GroupsStore::rebuild_ip_mapping(std::string_view groups_text) {
  auto data = records::from_text<GroupsData>(groups_text);
  if (!data) return Err(data.error().text());
  Held held;
  held.parsed = shared_groups(std::move(*data));
  std::lock_guard lock(ip_mapping_mutex_);
  replace_ip_mapping(held);
  ip_mapping_source_.reset();
  return {};
}

std::vector<std::string> GroupsStore::devices_for_ip(std::string_view address) const {
  std::lock_guard lock(ip_mapping_mutex_);
  if (ip_mapping_source_) {
    replace_ip_mapping(*ip_mapping_source_);
    ip_mapping_source_.reset();
  }
  const auto it = ip_mapping_.find(address);
  return it == ip_mapping_.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace corvane::groups
