#pragma once
// Whole-file replacement that never leaves a half-written file: the bytes go to a
// temporary file in the same folder, which is synced and renamed over the target, and
// the folder is synced. After a crash the target holds the old or the new bytes, never a
// mix. A write that fails removes its temporary file. Writes to one target in this
// process are serialised; the later one wins.
//
//   AtomicWriteOptions key_file{.mode = 0600, .stage_prefixes = true};
//   if (auto st = write_file_atomically(folder / "group-key.bin", sealed, key_file); !st) ...

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace corvane::platform {

struct AtomicWriteOptions {
  // The new file's permission bits, set on the temporary file before any byte is
  // written. Unset: a file that exists keeps its bits, a new one gets 0644.
  std::optional<unsigned> mode;
  // The temporary file's name beside the target. A file left under that name is removed
  // first, never written through. Empty: a fresh ".<name>.tmp-XXXXXX".
  std::string temp_name;
  // A regular file of this user's under `temp_name` that has no other name is written
  // over in place instead: its storage is reused, which saves freeing its blocks and
  // allocating new ones. For a store that retires its superseded copies under that name.
  bool reuse_temp = false;
  // Sync the file before the rename and the folder after it. Copies kept only for
  // redundancy (backups) skip both.
  bool sync = true;
  // Errors begin with "write tmp failed: " (the temporary file) or "atomic rename
  // failed: " (the rename); otherwise they are the system's text alone.
  bool stage_prefixes = false;
  // The modification time the new file gets; unset: the time of the write.
  std::optional<std::chrono::system_clock::time_point> modified;
  // Called once the new bytes are whole in the temporary file, right before the rename
  // replaces the target: the target still holds what it held, under its own name. A store
  // gives the replaced file a second name here, so that its bytes outlive the rename.
  std::function<void()> before_rename;
  // Receives, once the rename has succeeded, a read-only descriptor of the new file: while
  // it is open no other file can get that file's inode, so that a caller can later tell
  // whether the target is still the file it wrote. Left empty when it cannot be opened.
  UniqueFd* opened = nullptr;
};

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             const AtomicWriteOptions& options = {});

// The same for `name` inside the open folder `folder_fd` (see link_free_folder.hpp).
Status write_file_atomically_at(int folder_fd, const std::string& name, std::string_view bytes,
                                const AtomicWriteOptions& options = {});

// Syncs a folder, so that a rename or a new entry in it survives a crash.
Status sync_folder(const std::filesystem::path& folder);

}  // namespace corvane::platform
