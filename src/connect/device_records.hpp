#pragma once
// The saved-record edits of the connection commands: rewriting a device's editable
// fields, and storing a monitoring preset. Each is one read-change-save of the groups
// file under its edit lock. Blocking: run them on the blocking pool, never with the
// edit lock held.

#include <optional>
#include <string>

#include "core/result.hpp"
#include "groups/groups_service.hpp"
#include "records/monitoring_preset.hpp"

namespace corvane::connect {

struct DeviceEdit {
  std::string group_id;
  std::string device_id;
  std::string name;
  std::string ip_address;
  std::optional<std::string> username;          // stored when not blank, else cleared
  std::optional<std::string> password;          // stored when not empty, else cleared
  std::optional<std::string> temperature_unit;  // absent clears it
};

// Sets name and last known name, address, login and temperature unit of the device
// within that group; every other field stays. Errors: the load's, the reader's or the
// save's text, "Group not found", "Device not found" (also when the device is in
// another group).
Status update_device_record(groups::GroupsService& service, const DeviceEdit& edit);

// The preset command's own attempt when the groups store's preset edit failed: the
// groups file read as GroupsData, the first device with that id given the preset,
// saved. Errors: the load's, the reader's or the save's text, "Device not found".
Status store_monitoring_preset(groups::GroupsService& service, const std::string& device_id,
                               const records::MonitoringPreset& preset);

}  // namespace corvane::connect
