#include "groups/groups_recovery.hpp"

#include <sys/stat.h>

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "groups/envelope.hpp"
#include "groups/groups_store_files.hpp"
#include "groups/text_util.hpp"
#include "platform/atomic_file.hpp"
#include "platform/set_aside_file.hpp"
#include "platform/utf8.hpp"

namespace corvane::groups {

namespace fs = std::filesystem;
using platform::file_exists;
using platform::read_whole_file;

namespace {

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

// One line of the note: a line feed in a reason would start the next field.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Notes, before a restore writes the groups file, what it restores and why: three lines,
// the backup's name, the reason and the set-aside file's name (both empty when the file
// was missing).
void note_restore(const fs::path& folder, const BackupRestored& restored,
                  std::chrono::system_clock::time_point at) {
  const std::string note =
      fmt::format("{}\n{}\n{}\n", one_line(restored.backup), one_line(restored.reason),
                  one_line(restored.set_aside.filename().string()));
  if (auto st = platform::write_file_atomically(folder / k_restore_record_name, note,
                                                store_write("", at));
      !st) {
    say("[GROUPS] Warning: Could not note the restore for other consoles: {}", st.error());
  }
}

}  // namespace

std::optional<platform::FileIdentity> restore_record_identity(const fs::path& folder) {
  return platform::file_identity(folder / k_restore_record_name);
}

std::optional<BackupRestored> restore_by_another_console(
    const fs::path& folder, const std::optional<platform::FileIdentity>& seen,
    std::string_view held_text, std::string_view read_text) {
  if (held_text == read_text) return std::nullopt;
  platform::FileIdentity identity;
  auto note = read_whole_file(folder / k_restore_record_name, &identity);
  if (!note || identity == seen) return std::nullopt;
  std::string_view rest = *note;
  std::string lines[3];
  for (auto& line : lines) {
    const auto end = rest.find('\n');
    line = std::string(trim_ascii(rest.substr(0, end)));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (lines[0].empty()) return std::nullopt;
  say("[GROUPS] Another console restored the groups file from backup {}; the groups this "
      "console held were dropped",
      lines[0]);
  BackupRestored restored{lines[0], lines[1], {}};
  if (!lines[2].empty() && lines[2].find('/') == std::string::npos) {
    restored.set_aside = folder / lines[2];
  }
  return restored;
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
  if (auto held = write_back_held_groups(path, aside)) return std::move(*held);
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
  // Another console set aside the file this one holds.
  if (auto held = write_back_held_groups(path, aside)) return Result<Loaded>(std::move(*held));
  if (auto restored = restore_as_loaded(path, reason, aside)) {
    return Result<Loaded>(std::move(*restored));
  }
  return Result<Loaded>(Err(set_aside_message(reason, aside)));
}

std::optional<GroupsStore::Loaded> GroupsStore::restore_as_loaded(const fs::path& path,
                                                                  const std::string& reason,
                                                                  const fs::path& aside) {
  auto restored = restore_from_backups(path, BackupRestored{{}, reason, aside});
  if (!restored) return std::nullopt;
  Loaded loaded{std::move(restored->text), platform::file_identity(path),
                std::move(restored->open_file)};
  loaded.restored = BackupRestored{std::move(restored->backup), reason, aside};
  return loaded;
}

std::optional<GroupsStore::Loaded> GroupsStore::write_back_held_groups(const fs::path& path,
                                                                       const fs::path& aside) {
  // Under the exclusive cache lock: `held_` is what this store last read or wrote.
  if (!held_ || !held_->open_file || !is_open_file(held_->open_file->get(), aside)) {
    return std::nullopt;
  }
  auto sealed = encrypt_groups_data(keys_.current(), held_->written.text);
  if (!sealed) return std::nullopt;
  Loaded loaded{held_->written.text};
  if (auto st = write_groups_file(path, *sealed, "restore", &loaded.open_file,
                                  "write_back_before_rename");
      !st) {
    say("[GROUPS] Warning: Could not write back the groups this console held: {}", st.error());
    return std::nullopt;
  }
  std::error_code ec;
  fs::remove(path.parent_path() / k_set_aside_marker_name, ec);
  say("[GROUPS] The groups file this console last saved or read was changed in place; wrote "
      "back the groups it held");
  loaded.identity = platform::file_identity(path);
  return loaded;
}

std::optional<GroupsStore::Loaded> GroupsStore::take_restore_file(const fs::path& path,
                                                                  bool remove_incomplete) {
  const fs::path folder = path.parent_path();
  const fs::path restore_file = folder / k_groups_restore_file_name;
  std::error_code ec;
  if (fs::symlink_status(restore_file, ec).type() != fs::file_type::regular) return std::nullopt;
  // Without a key nothing can be judged: leave the file alone.
  if (!keys_.current().filled()) return std::nullopt;
  platform::UniqueFd opened;
  auto content = read_whole_file(restore_file, nullptr, &opened);
  std::optional<std::string> text;
  if (content && !platform::utf8_error(*content)) {
    // Sealed and whole: the envelope's tag fails on any other bytes.
    if (auto open = decrypt_groups_data(keys_.current(), *content);
        open && parses_as_groups(*open)) {
      text = std::move(*open);
    }
  }
  if (!text) {
    if (remove_incomplete) {
      fs::remove(restore_file, ec);
      say("[GROUPS] Removed an incomplete {} a stopped write-back left",
          k_groups_restore_file_name);
    }
    return std::nullopt;
  }
  // Never over a groups file another console has put in place meanwhile.
  if (auto st = platform::put_back_aside(restore_file, path); !st) {
    say("[GROUPS] Warning: Could not keep the groups a stopped write-back left: {}", st.error());
    return std::nullopt;
  }
  (void)platform::sync_folder(folder);
  fs::remove(folder / k_set_aside_marker_name, ec);
  say("[GROUPS] A write-back stopped before its end had written the groups whole; they are the "
      "groups file again");
  return Loaded{std::move(*text), platform::file_identity(path), held_open(std::move(opened))};
}

void GroupsStore::keep_stopped_write_back() {
  std::unique_lock lock(text_cache_mutex_);
  auto path = groups_file_path();
  if (!path || file_exists(*path)) return;
  (void)take_restore_file(*path, true);
}

std::optional<GroupsStore::Restored> GroupsStore::restore_from_backups(const fs::path& path,
                                                                       const BackupRestored& why) {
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
    // Noted before the groups file changes: a console that reads the restored file finds
    // the note already there.
    note_restore(folder, BackupRestored{backup.name, why.reason, why.set_aside}, clock_.utc());
    // Whole or not at all, under a temporary name neither the save nor a write-back uses: a
    // restore stopped on the way is begun again, and told, at the next load.
    if (auto st = write_groups_file(path, *sealed, "backup", &restored.open_file); !st) {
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

}  // namespace corvane::groups
