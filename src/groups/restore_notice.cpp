/*
 * Turns the details of a restore into the notice the page shows and sends it as an event. The
 * store's hook builds the notice only when a window listens. It returns true only when the emit
 * succeeded.
 */
#include "groups/restore_notice.hpp"

#include <fmt/format.h>

namespace corvane::groups {

// An empty `set_aside` selects the missing-file text, and `setAside` is then sent as an empty
// string.
host::Value restore_notice(const BackupRestored& restored) {
  const std::string lost = "changes saved after that backup may be lost.";
  std::string message =
      restored.set_aside.empty()
          ? fmt::format("The groups file was missing and was restored from its backup {}: {}",
                        restored.backup, lost)
          : fmt::format(
                "The groups file could not be opened ({}) and was restored from its backup "
                "{}: {} The unreadable file was kept as {}.",
                restored.reason, restored.backup, lost, restored.set_aside.string());
  host::Value notice = host::Value::object();
  notice["backup"] = restored.backup;
  notice["message"] = std::move(message);
  notice["setAside"] = restored.set_aside.string();
  return notice;
}

void tell_windows_of_restores(GroupsStore& store, host::Events& events) {
  // The hook keeps a reference, so `events` must outlive it.
  store.restored_from_backup = [&events](const BackupRestored& restored) {
    // No window yet (a load at start-up): the page is told when it asks for the groups.
    if (!events.has_listeners()) return false;
    return events.emit(k_groups_restored_event, restore_notice(restored)).has_value();
  };
}

}  // namespace corvane::groups
