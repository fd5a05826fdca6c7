#pragma once
// What the page is told when the groups it shows came back from a backup because the
// groups file was missing or could not be used: what was saved after that backup may be
// lost. The event "groups_restored_from_backup" carries {backup, message, setAside}; the
// page shows the message.

#include <string_view>

#include "groups/groups_store.hpp"
#include "host/events.hpp"
#include "host/value.hpp"

namespace corvane::groups {

inline constexpr std::string_view k_groups_restored_event = "groups_restored_from_backup";

host::Value restore_notice(const BackupRestored& restored);

// Sends every restore of the store's loads to the windows as that event; one made while no
// window was there waits for the page to ask for the groups.
void tell_windows_of_restores(GroupsStore& store, host::Events& events);

}  // namespace corvane::groups
