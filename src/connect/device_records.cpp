/*
 * Changes one saved device by rewriting the whole groups file: the store's edit lock is taken, the
 * file is loaded and parsed, the device is altered in that loaded copy, and the copy is saved. The
 * lock is held from before the load until the save has returned, so two edits made here cannot
 * write over each other's change. A failed load or search returns before the save, and the loaded
 * copy is then simply dropped.
 */
#include "connect/device_records.hpp"

#include <mutex>

#include "groups/accessors.hpp"
#include "records/text_trim.hpp"

namespace corvane::connect {

Status update_device_record(groups::GroupsService& service, const DeviceEdit& edit) {
  std::lock_guard lock(service.store().edit_lock());
  auto data = service.load_parsed();
  if (!data) return Err(data.error());
  records::Group* group = nullptr;
  for (auto& g : data->groups) {
    if (g.id == edit.group_id) {
      group = &g;
      break;
    }
  }
  if (group == nullptr) return Err(std::string("Group not found"));
  records::Device* device = nullptr;
  for (auto& d : group->devices) {
    if (d.id == edit.device_id) {
      device = &d;
      break;
    }
  }
  if (device == nullptr) return Err(std::string("Device not found"));
  device->name = edit.name;
  device->last_known_name = edit.name;
  device->ip_address = edit.ip_address;
  // Trimming serves only the blank test: " bob " is stored with its spaces, while "   " clears the
  // field.
  const bool has_user = edit.username && !records::trim_white_space(*edit.username).empty();
  device->username = has_user ? edit.username : std::nullopt;
  // Not trimmed, unlike the user name: a password made of spaces is stored.
  const bool has_password = edit.password && !edit.password->empty();
  device->password = has_password ? edit.password : std::nullopt;
  device->temperature_unit = edit.temperature_unit;
  return service.store().save_groups_file(std::move(*data));
}

Status store_monitoring_preset(groups::GroupsService& service, const std::string& device_id,
                               const records::MonitoringPreset& preset) {
  std::lock_guard lock(service.store().edit_lock());
  auto data = service.load_parsed();
  if (!data) return Err(data.error());
  records::Device* device = groups::find_device(*data, device_id);
  if (device == nullptr) return Err(std::string("Device not found"));
  device->monitoring_preset = preset;
  return service.store().save_groups_file(std::move(*data));
}

}  // namespace corvane::connect
