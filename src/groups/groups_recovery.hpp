#pragma once
// The groups store's recovery beyond its own loads: the note of a restore from a backup that
// the page has not been told of yet, which outlives a kill (see groups_store.hpp). The rules
// for damaged, missing and set-aside groups files, and for telling restores, are the store's
// members defined in groups_recovery.cpp. Private to the folder.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "groups/groups_store.hpp"

namespace corvane::groups {

struct RestoreNote {
  BackupRestored restored;
  // The SHA-256 (lower-case hex) of each groups file the note stands for.
  std::vector<std::string> digests;
};

// The SHA-256 of a groups file's bytes, as the note holds it.
std::string groups_file_digest(std::string_view bytes);

// Replaces the note in `folder`; a failure is said (the restore then stays untold in memory
// only).
void write_restore_note(const std::filesystem::path& folder, const RestoreNote& note,
                        std::chrono::system_clock::time_point at);

// The note in `folder`. None when there is none, when what has its name is not a regular file
// (a FIFO is never waited on), or when it does not read as a whole note; `unusable` then
// says that a regular file is there all the same.
std::optional<RestoreNote> read_restore_note(const std::filesystem::path& folder, bool& unusable);

// Removes the note; anything else under its name stays.
void remove_restore_note(const std::filesystem::path& folder);

}  // namespace corvane::groups
