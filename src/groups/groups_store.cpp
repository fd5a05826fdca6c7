#include "groups/groups_store.hpp"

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
#include "groups/groups_recovery.hpp"
#include "groups/groups_store_files.hpp"
#include "groups/text_util.hpp"
#include "platform/atomic_file.hpp"
#include "platform/utf8.hpp"
#include "records/record.hpp"

namespace corvane::groups {

namespace fs = std::filesystem;
using platform::file_exists;
using platform::read_whole_file;
using records::GroupsData;

namespace {

constexpr std::size_t k_backups_kept = 5;
// From this size on (some three hundred devices) a save or a read of the groups leaves
// megabytes of freed intermediates in the heaps of the threads that ran it: they go back to
// the system at once.
constexpr std::size_t k_large_groups_text = 256 << 10;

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
                                      std::shared_ptr<const platform::UniqueFd>* opened,
                                      std::string_view point) {
  auto options = store_write(fmt::format("{}.{}.tmp", k_groups_file_name, temp_tag), clock_.utc());
  platform::UniqueFd file;
  if (opened != nullptr) options.opened = &file;
  if (!point.empty()) options.before_rename = [this, point] { (void)interrupted(point); };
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
  const fs::path folder = path->parent_path();
  const auto untold_digest = note_untold_across_save(sealed_);
  const std::string backup_name = fmt::format("{}.{}.bak", k_groups_file_name, utc_stamp(now));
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
  if (untold_digest) untold_saved_as(*untold_digest);
  prune_backups(folder, k_groups_file_name, backup_name);
  auto held = std::make_shared<Held>();
  held->identity = platform::file_identity(*path);
  held->open_file = held_open(std::move(written));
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
  const bool restored = loaded->restored;
  auto held = std::make_shared<Held>();
  held->written.text = std::move(loaded->text);
  held->identity = loaded->identity;
  held->open_file = std::move(loaded->open_file);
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
  if (restored) tell_untold_restore();
  return read;
}

Result<GroupsStore::Loaded> GroupsStore::load_locked(const fs::path& path) {
  if (auto st = interrupted("read_file"); !st) return Err(st.error());
  platform::FileIdentity identity;
  platform::UniqueFd opened;
  auto content = read_whole_file(path, &identity, &opened);
  if (!content && !file_exists(path)) {
    if (auto kept = take_restore_file(path)) return std::move(*kept);
    if (file_exists(path.parent_path() / k_set_aside_marker_name)) {
      if (auto blocked = set_aside_file_missing(path)) return std::move(*blocked);
    }
    if (auto restored = restore_as_loaded(path, "", "")) return std::move(*restored);
    auto sealed = encrypt_groups_data(keys_.current(), k_empty_groups_text);
    if (!sealed) return Err(sealed.error());
    Loaded created{std::string(k_empty_groups_text)};
    if (auto st = write_groups_file(path, *sealed, "create", &created.open_file); !st) {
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
    // Held open like a file this store wrote: damage in place is then known to be damage
    // of what was read.
    if (parses_as_groups(*text))
      return Loaded{std::move(*text), identity, held_open(std::move(opened))};
    return unusable_file(path, "its content is not a valid groups list");
  }
  // Without a key nothing can be judged: leave the file alone.
  if (!keys_.current().filled()) return Err(text.error());
  say("[GROUPS] Main file decryption with current key failed: {}", text.error());
  if (!keys_.legacy_groups_key_available()) return unusable_file(path, text.error());

  auto old = decrypt_with_legacy_key(keys_.legacy(), *content);
  if (!old || !parses_as_groups(*old)) return unusable_file(path, text.error());
  auto sealed = encrypt_groups_data(keys_.current(), *old);
  if (!sealed) return Loaded{std::move(*old), identity, held_open(std::move(opened))};
  Loaded migrated{std::move(*old)};
  if (auto st = write_groups_file(path, *sealed, "migrate", &migrated.open_file); !st) {
    say("[GROUPS] Warning: Could not save migrated file: {}", st.error());
    migrated.identity = identity;
    migrated.open_file = held_open(std::move(opened));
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
