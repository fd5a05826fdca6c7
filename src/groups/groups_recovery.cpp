#include "groups/groups_recovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/crypto/sha256.hpp"
#include "core/hex.hpp"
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

constexpr std::size_t k_note_bound = 64 << 10;

// A regular file's bytes, read without waiting: whatever else has the name (a FIFO that
// would wait for a writer, a folder, a link when `follow` is false) answers none, and so
// does a file longer than `bound`.
std::optional<std::string> read_regular_file(const fs::path& path, bool follow, std::size_t bound) {
  platform::UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW)));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(info.st_size) > bound) return std::nullopt;
  std::string content(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::read(fd.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // cut short while read: not the file that was measured
    done += static_cast<std::size_t>(n);
  }
  return content;
}

bool is_digest(std::string_view text) {
  return text.size() == 2 * crypto::k_sha256_size &&
         std::all_of(text.begin(), text.end(), [](char c) { return hex_digit_value(c) >= 0; });
}

}  // namespace

std::string groups_file_digest(std::string_view bytes) {
  return hex_encode(crypto::sha256(crypto::as_bytes(bytes)));
}

// Four lines: the backup's name, the reason and the set-aside file's name (both empty when
// the file was missing), and the digests of the files the note stands for.
void write_restore_note(const fs::path& folder, const RestoreNote& note,
                        std::chrono::system_clock::time_point at) {
  std::string digests;
  for (const auto& digest : note.digests) digests += (digests.empty() ? "" : " ") + digest;
  const std::string text = fmt::format(
      "{}\n{}\n{}\n{}\n", one_line(note.restored.backup), one_line(note.restored.reason),
      one_line(note.restored.set_aside.filename().string()), digests);
  if (auto st = platform::write_file_atomically(folder / k_restore_record_name, text,
                                                store_write("", at));
      !st) {
    say("[GROUPS] Warning: Could not note the restore until the page is told: {}", st.error());
  }
}

std::optional<RestoreNote> read_restore_note(const fs::path& folder, bool& unusable) {
  const fs::path path = folder / k_restore_record_name;
  std::error_code ec;
  unusable = fs::symlink_status(path, ec).type() == fs::file_type::regular;
  auto text = read_regular_file(path, false, k_note_bound);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  std::string lines[4];
  for (auto& line : lines) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    line = std::string(trim_ascii(rest.substr(0, end)));
    rest = rest.substr(end + 1);
  }
  if (lines[0].empty() || lines[0].find('/') != std::string::npos ||
      lines[2].find('/') != std::string::npos) {
    return std::nullopt;
  }
  RestoreNote note{BackupRestored{lines[0], lines[1], {}}, {}};
  if (!lines[2].empty()) note.restored.set_aside = folder / lines[2];
  for (std::string_view digests = lines[3]; !digests.empty();) {
    const auto end = digests.find(' ');
    const std::string_view digest = digests.substr(0, end);
    if (!is_digest(digest)) return std::nullopt;
    note.digests.emplace_back(digest);
    digests = end == std::string_view::npos ? std::string_view() : digests.substr(end + 1);
  }
  if (note.digests.empty()) return std::nullopt;
  unusable = false;
  return note;
}

void remove_restore_note(const fs::path& folder) {
  const fs::path path = folder / k_restore_record_name;
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::regular) fs::remove(path, ec);
}

void GroupsStore::await_telling(const BackupRestored& restored, std::string digest) {
  std::lock_guard lock(untold_mutex_);
  untold_ = UntoldRestore{restored, std::move(digest)};
  if (untold_->digest.empty()) return;
  if (auto folder = data_folder_()) {
    write_restore_note(*folder, RestoreNote{restored, {untold_->digest}}, clock_.utc());
  }
}

std::optional<std::string> GroupsStore::note_untold_across_save(std::string_view sealed) {
  std::lock_guard lock(untold_mutex_);
  if (!untold_ || untold_->digest.empty()) return std::nullopt;
  std::string digest = groups_file_digest(sealed);
  if (auto folder = data_folder_()) {
    write_restore_note(*folder, RestoreNote{untold_->restored, {untold_->digest, digest}},
                       clock_.utc());
  }
  return digest;
}

void GroupsStore::untold_saved_as(std::string digest) {
  std::lock_guard lock(untold_mutex_);
  if (untold_) untold_->digest = std::move(digest);
}

void GroupsStore::tell_untold_restore() {
  std::lock_guard lock(untold_mutex_);
  if (!untold_ || !restored_from_backup || !restored_from_backup(untold_->restored)) return;
  untold_.reset();
  if (auto folder = data_folder_()) remove_restore_note(*folder);
}

void GroupsStore::take_up_untold_restore(const fs::path& path) {
  const fs::path folder = path.parent_path();
  bool unusable = false;
  auto note = read_restore_note(folder, unusable);
  if (!note) {
    if (unusable) remove_restore_note(folder);
    return;
  }
  // Only the file the restore wrote, or a save after it, is what the note tells of.
  const auto content = read_regular_file(path, true, std::numeric_limits<std::size_t>::max());
  const std::string digest = content ? groups_file_digest(*content) : std::string();
  const auto& digests = note->digests;
  if (digest.empty() || std::find(digests.begin(), digests.end(), digest) == digests.end()) {
    remove_restore_note(folder);
    return;
  }
  say("[GROUPS] The last run restored the groups file from backup {} and ended before it told "
      "the page; the page is told when it opens",
      note->restored.backup);
  std::lock_guard lock(untold_mutex_);
  untold_ = UntoldRestore{std::move(note->restored), digest};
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
  // An earlier load set aside the file this store holds and could not put the groups back
  // (something stood in the way of the write): they go back now.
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
  loaded.restored = true;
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

std::optional<GroupsStore::Loaded> GroupsStore::take_restore_file(const fs::path& path) {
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
    fs::remove(restore_file, ec);
    say("[GROUPS] Removed an incomplete {} a stopped write-back left", k_groups_restore_file_name);
    return std::nullopt;
  }
  // Never over a groups file someone else has put in place meanwhile.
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

void GroupsStore::recover_at_start() {
  std::unique_lock lock(text_cache_mutex_);
  auto path = groups_file_path();
  if (!path) return;
  if (!file_exists(*path)) (void)take_restore_file(*path);
  take_up_untold_restore(*path);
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
    Restored restored{std::move(text), nullptr};
    const BackupRestored told{backup.name, why.reason, why.set_aside};
    auto sealed = encrypt_groups_data(keys_.current(), restored.text);
    if (!sealed) {
      await_telling(told, {});
      return restored;
    }
    // Noted before the groups file changes: a console killed before it tells its page finds
    // the note at its next start.
    await_telling(told, groups_file_digest(*sealed));
    // Whole or not at all, under a temporary name neither the save nor a write-back uses: a
    // restore stopped on the way is begun again, and told, at the next load.
    if (auto st = write_groups_file(path, *sealed, "backup", &restored.open_file,
                                    "restore_before_rename");
        !st) {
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
