#pragma once
// The groups store's recovery beyond its own loads: the note each restore from a backup
// leaves for the other consoles on the same folder, and how a console reads it. The rules
// for damaged, missing and set-aside groups files are the store's members defined in
// groups_recovery.cpp. Private to the folder.

#include <filesystem>
#include <optional>
#include <string_view>

#include "groups/groups_store.hpp"
#include "platform/whole_file.hpp"

namespace corvane::groups {

// The identity of the note of the last restore in `folder`; none while there is none.
std::optional<platform::FileIdentity> restore_record_identity(const std::filesystem::path& folder);

// The restore another console made since the note had the identity `seen`, when the groups
// now read (`read_text`) are not those this console held (`held_text`): what it dropped.
std::optional<BackupRestored> restore_by_another_console(
    const std::filesystem::path& folder, const std::optional<platform::FileIdentity>& seen,
    std::string_view held_text, std::string_view read_text);

}  // namespace corvane::groups
