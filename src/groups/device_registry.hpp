#pragma once
// DeviceRegistry: the saved devices by id, for the readers that resolve one device (a
// write to a unit, a role lookup, the check before a device record edit) without copying
// the groups. A lookup costs the same with ten saved devices or ten thousand.
//
// It answers from the one parsed copy of the groups that the store holds, whose index by
// id is made once for each content of the groups file: every save (a device edit, a
// delete, an import), every load that finds the file changed, migrated or restored from a
// backup, gives the store a new copy, so the registry never answers a record that the
// groups file no longer holds, and is never empty while the file holds devices.
//
// Blocking like the store's load (a lookup may read the file): call it from the blocking
// pool. Any thread.

#include <optional>
#include <string_view>

#include "records/devices.hpp"

namespace corvane::groups {

class GroupsStore;

class DeviceRegistry {
 public:
  explicit DeviceRegistry(GroupsStore& store) : store_(store) {}

  // A copy of the first saved device with this id (groups, then devices, in saved order);
  // none when no device has it, or when the groups cannot be loaded or read.
  std::optional<records::Device> find(std::string_view device_id) const;

 private:
  GroupsStore& store_;
};

}  // namespace corvane::groups
