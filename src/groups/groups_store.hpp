#pragma once
// The groups file "groups.groupsdb.enc": its one writer (save with timestamped backups and
// pruning), its one reader (load with a 5-second cache, migration from the legacy key and
// restore from the backups), the index of devices by address, and the one parsed copy of
// the groups that every reader shares. One object per process; commands reach it as
// managed state.
//
// Calls block on file I/O and run on the runtime's blocking pool. Every read-change-write
// cycle of the groups holds `edit_lock()` from its load to the end of its save; the save
// itself never takes it.
//
// The store holds the groups it last read or wrote, as text and parsed, together with the
// identity of the file that holds them. While the file on disk keeps that identity a load
// answers from memory, without reading, decrypting or parsing it again; a change made by
// anyone else gives the file a new identity and is read. A save serialises and seals the
// groups once and syncs the file (and its folder) once.
//
// Backups: the file a save replaces is kept as "<name>.<UTC stamp>.bak", stamped with the
// time of that save (a later save of the same second keeps the file it replaced in its
// place), so the newest backup holds the groups as they were before the last save and
// never shares its storage with the groups file. Each save prunes the folder to the five
// newest.
//
// A groups file that cannot be read, decrypted or parsed is never replaced: it is moved
// aside as "groups.groupsdb.enc.unreadable-<UTC stamp>" (a name that pruning never
// touches) and recorded in "groups.groupsdb.enc.set-aside". When the file set aside is the
// very file this store last wrote or read, changed in place since (a crash, a sync tool,
// an editor), the groups the store holds from it are written again. Otherwise the backups
// are tried, and `restored_from_backup` is told, since what was saved after that backup may
// be lost; when none restores, every load fails with an error that says where the file
// lies, until a save or a restore puts a groups file in its place or the user moves the
// set-aside file away. The rules for all of this live in groups_recovery.cpp.
//
// "The very file this store wrote or read": the store keeps the file it last wrote or read
// open, read only, so that its inode cannot go to any other file. The groups file still
// has that inode exactly when nobody has replaced it since: every save and every restore
// replaces the file by a rename, which gives it another inode, as most programs that write
// a file do. Only a write in place keeps the inode.
//
// A write-back goes through "groups.groupsdb.enc.restore.tmp" while no groups file exists:
// one that a kill left there, complete and sealed, holds the newest groups and becomes the
// groups file (at start, or at the next load that finds no groups file); an incomplete one
// is removed.
//
// One console per data folder (platform/data_folder_lock.hpp): the store is the file's only
// writer. Anyone else (a user, a sync tool) may still replace or change it, which the rules
// above meet.
//
// Telling the page: a restore from a backup is told through `restored_from_backup`, which
// answers whether a page was there to hear it. Until one was, the restore stays untold, and
// durable: before the restored file takes the groups file's name, the restore is noted in
// "groups.groupsdb.enc.last-restore" (backup, reason, set-aside file, and the SHA-256 of the
// groups file it stands for: the restored file, or what a save wrote over it since), and
// the note goes once the page was told. A console killed before that finds the note at its
// next start and tells the page when it first asks for the groups (`tell_untold_restore`),
// once. A note that stands for no file in the folder (a restore stopped before its rename,
// which the next load makes again; a note touched, copied back or changed by someone else)
// tells nothing and is removed; what is not a regular file under its name is never opened.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/result.hpp"
#include "groups/groups_key.hpp"
#include "groups/groups_text.hpp"
#include "platform/unique_fd.hpp"
#include "platform/whole_file.hpp"
#include "records/devices.hpp"
#include "records/saved_groups.hpp"

namespace corvane::groups {

inline constexpr std::string_view k_groups_file_name = "groups.groupsdb.enc";
inline constexpr std::string_view k_groups_temp_file_name = "groups.groupsdb.enc.tmp";
inline constexpr std::string_view k_set_aside_marker_name = "groups.groupsdb.enc.set-aside";
inline constexpr std::string_view k_groups_restore_file_name = "groups.groupsdb.enc.restore.tmp";
inline constexpr std::string_view k_restore_record_name = "groups.groupsdb.enc.last-restore";
inline constexpr std::string_view k_empty_groups_text = "{\n  \"groups\": []\n}";

// A load that answers the groups of a backup because the groups file was missing or could
// not be used.
struct BackupRestored {
  // The backup's file name.
  std::string backup;
  // Why the groups file could not be used; empty when it was missing.
  std::string reason;
  // Where the unusable file was kept; empty when it was missing.
  std::filesystem::path set_aside;
};

struct StoreClock {
  std::function<std::chrono::steady_clock::time_point()> steady = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<std::chrono::system_clock::time_point()> utc = [] {
    return std::chrono::system_clock::now();
  };
};

// The held groups for one read-change-write cycle, under the store's `edit_lock()`. A
// group stays shared with the held groups until it is first changed: a command copies
// only the groups it changes, and the save writes the others from the last save's text
// without comparing them.
class GroupsEdit {
 public:
  std::size_t size() const { return groups_.size(); }
  const records::Group& group(std::size_t index) const { return *groups_[index]; }
  // The index of the first group of that id.
  std::optional<std::size_t> find(std::string_view group_id) const;
  struct DevicePlace {
    std::size_t group = 0;
    std::size_t device = 0;
  };
  // Where the first device of that id lies.
  std::optional<DevicePlace> find_device(std::string_view device_id) const;
  // The group to change: the edit's own copy from its first change on.
  records::Group& change(std::size_t index);

 private:
  friend class GroupsStore;
  explicit GroupsEdit(SharedGroups groups) : groups_(std::move(groups)), own_(groups_.size()) {}

  SharedGroups groups_;
  // The copies made to be changed; null for a group still shared.
  std::vector<std::shared_ptr<records::Group>> own_;
};

class GroupsStore {
 public:
  using FolderResolver = std::function<Result<std::filesystem::path>()>;

  GroupsStore(FolderResolver data_folder, GroupsKeys& keys, StoreClock clock = {});
  ~GroupsStore();

  // The path of the groups file; creates the folder when missing.
  Result<std::filesystem::path> groups_file_path();

  // Repairs duplicate device ids within each group, keeps the file it replaces as a backup,
  // and refreshes every cache. Errors: the folder's text, the encryption's text,
  // "write tmp failed: {}", "atomic rename failed: {}"; the file is then unchanged.
  Status save_groups_file(records::GroupsData data);
  // The same for an edit of the held groups.
  Status save_groups_file(GroupsEdit edit);
  // At start, once the key is ready and before any load: a write-back that a kill stopped
  // before its rename, while no groups file exists, becomes the groups file when it opens
  // as a whole groups file; any other is removed. A restore the last run noted and did not
  // tell is taken up for `tell_untold_restore`.
  void recover_at_start();
  // Tells `restored_from_backup` of a restore not told yet (of this run, or noted by a run
  // that ended before it told its page), when there is one; once it answers that a page
  // heard it, the restore is told for good. The page calls it by asking for the groups.
  void tell_untold_restore();

  // The groups JSON text. Errors: the folder's text, the encryption's or write's text
  // when a new file cannot be made, a missing groups key, or a set-aside file that no
  // backup restores.
  Result<std::string> load_groups_file();
  // The same groups parsed; errors are the load's or the reader's text.
  Result<records::GroupsData> load_groups_data();
  // The same groups to change and save; the same errors.
  Result<GroupsEdit> edit_groups();
  // The same groups as the one parsed copy every reader shares: the same object for as
  // long as the file keeps its content, made anew (without reading the file) by a save
  // and read anew once anyone else changed the file. An error is the load's, or the
  // reader's (`unreadable_text`).
  records::SavedGroupsLoad load_saved_groups();
  Status rebuild_ip_mapping(std::string_view groups_text);
  std::vector<std::string> devices_for_ip(std::string_view address) const;

  std::mutex& edit_lock() { return edit_lock_; }
  GroupsKeys& keys() { return keys_; }
  Result<std::filesystem::path> data_folder() { return data_folder_(); }

  // Named points of the load and save where tests stop the procedure as a crash would. At
  // "write_back_before_rename" and "restore_before_rename" (the write-back's or the restore's
  // file is whole under its temporary name) the answer is not heeded: a test takes the folder
  // as a kill there would leave it.
  std::function<Status(std::string_view point)> interrupt;
  // Told, after the load that did it, that the groups now come from a backup: what was
  // saved after it may be lost. Answers whether a page was there to be told; until one was,
  // the restore stays untold (see above). Set before the store is used.
  std::function<bool(const BackupRestored&)> restored_from_backup;
  // The file system's hard link; a test stands in for one that has none (FAT, exFAT, some
  // network shares) with a failing one.
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>
      hard_link = [](const std::filesystem::path& from, const std::filesystem::path& to) {
        std::error_code ec;
        std::filesystem::create_hard_link(from, to, ec);
        return ec;
      };

 private:
  // The groups as the store holds them; replaced whole, never changed (but for the text
  // of one that nobody holds any more, which a save takes as the next one's buffer).
  struct Held {
    // The text, and where each group of `parsed` lies in it when this store wrote it (no
    // spans when it was read).
    GroupsText written;
    // The file that holds exactly this text; none when no file does (a restore that
    // could not write the file).
    std::optional<platform::FileIdentity> identity;
    // That file, written or read, held open; none when it could not be opened.
    std::shared_ptr<const platform::UniqueFd> open_file;
    // None when the text could not be parsed.
    std::optional<SharedGroups> parsed;
    std::string parse_error;
    // `parsed` with its indexes, made when a reader first asks for it.
    mutable std::once_flag shared_once;
    mutable std::shared_ptr<const records::SavedGroups> shared;
  };
  struct Loaded {
    std::string text;
    std::optional<platform::FileIdentity> identity;
    std::shared_ptr<const platform::UniqueFd> open_file;
    // The text came from a backup: the restore is told once the load is done.
    bool restored = false;
  };
  struct Restored {
    std::string text;
    // The groups file this wrote, held open; none when it could not be written.
    std::shared_ptr<const platform::UniqueFd> open_file;
  };

  Status interrupted(std::string_view point) const {
    return interrupt ? interrupt(point) : Status();
  }
  bool fresh(std::chrono::steady_clock::time_point loaded_at) const;
  // The groups held now, if any.
  std::shared_ptr<const Held> held_now();
  Result<std::shared_ptr<const Held>> load_held();
  Result<Loaded> load_locked(const std::filesystem::path& path);
  // Recovery (groups_recovery.cpp).
  Result<Loaded> unusable_file(const std::filesystem::path& path, const std::string& reason);
  // The groups of the newest usable backup, written back as the groups file; the restore
  // (with `why`: its reason and set-aside file) is untold from then on, and noted first.
  std::optional<Restored> restore_from_backups(const std::filesystem::path& path,
                                               const BackupRestored& why);
  // The groups of the newest usable backup as loaded; `reason` and `aside` say why.
  std::optional<Loaded> restore_as_loaded(const std::filesystem::path& path,
                                          const std::string& reason,
                                          const std::filesystem::path& aside);
  // When `aside` is the file this store last wrote or read, the groups it holds from it,
  // written back as the groups file.
  std::optional<Loaded> write_back_held_groups(const std::filesystem::path& path,
                                               const std::filesystem::path& aside);
  // The restore file a stopped write-back left, when it opens as a whole groups file, made
  // the groups file; one that does not is removed.
  std::optional<Loaded> take_restore_file(const std::filesystem::path& path);
  // A restore untold from now on, noted for the groups file whose SHA-256 is `digest` (none
  // when no file was written for it).
  void await_telling(const BackupRestored& restored, std::string digest);
  // Before a save replaces the groups file with `sealed` while a restore is untold: the note
  // stands for the file replaced and for `sealed` alike, whichever a kill leaves; answers
  // the SHA-256 of `sealed` then, for `untold_saved_as` once the save is done.
  std::optional<std::string> note_untold_across_save(std::string_view sealed);
  void untold_saved_as(std::string digest);
  // The note a run that ended before it told its page left, taken up when it stands for the
  // groups file at `path`, else removed.
  void take_up_untold_restore(const std::filesystem::path& path);
  // None when the set-aside file has been moved away and the load may start over.
  std::optional<Result<Loaded>> set_aside_file_missing(const std::filesystem::path& path);
  // Makes `held` the groups the address index answers from (unless they could not be parsed).
  void map_ip_addresses_of(std::shared_ptr<const Held> held);
  // Builds the index from `held`, parsed; under ip_mapping_mutex_.
  void replace_ip_mapping(const Held& held) const;
  std::string utc_stamp(std::chrono::system_clock::time_point at) const;
  void mark_migrated();
  // Replaces the groups file whole; `opened` receives it held open (see AtomicWriteOptions);
  // `point`, when given, is the interruption point right before the rename.
  Status write_groups_file(const std::filesystem::path& path, std::string_view sealed,
                           std::string_view temp_tag,
                           std::shared_ptr<const platform::UniqueFd>* opened = nullptr,
                           std::string_view point = {});
  // `file`, about to be replaced, also under `backup_name` beside it: a second name for the
  // same bytes (true), else a copy written as of `at`.
  bool keep_as_backup(const std::filesystem::path& file, const std::string& backup_name,
                      std::chrono::system_clock::time_point at);
  // Saves `groups`; where `reuse[i]` is set, group i is equal to that group of the held ones.
  Status save_groups(SharedGroups groups, const std::vector<std::optional<std::size_t>>& reuse,
                     std::shared_ptr<const Held> earlier);

  FolderResolver data_folder_;
  GroupsKeys& keys_;
  StoreClock clock_;

  std::mutex edit_lock_;

  // Buffers a save leaves for the next one, so that a text of megabytes is not laid out in
  // fresh memory each time; guarded by `save_mutex_`. `spare_text_` is an earlier groups
  // text (wiped when it goes); `sealed_` is the last sealed file content.
  std::mutex save_mutex_;
  std::string spare_text_;
  std::string sealed_;

  // Guards `held_` and `held_at_`; a load that reads the file holds it exclusively.
  std::shared_mutex text_cache_mutex_;
  std::shared_ptr<const Held> held_;
  // When the held groups were last read or checked against the file; none right after a
  // save, so that the next load looks at the file again.
  std::optional<std::chrono::steady_clock::time_point> held_at_;

  // The restore not told yet, with the SHA-256 of the groups file its note stands for;
  // guarded by `untold_mutex_`, which is also held while it is told.
  struct UntoldRestore {
    BackupRestored restored;
    std::string digest;
  };
  std::mutex untold_mutex_;
  std::optional<UntoldRestore> untold_;

  mutable std::mutex ip_mapping_mutex_;
  mutable std::map<std::string, std::vector<std::string>, std::less<>> ip_mapping_;
  // The groups `ip_mapping_` is still to be built from; none when it is up to date.
  mutable std::shared_ptr<const Held> ip_mapping_source_;
};

// Whether a folder entry name is a backup of the groups file `file_name`.
bool is_backup_name(std::string_view entry_name, std::string_view file_name);

}  // namespace corvane::groups
