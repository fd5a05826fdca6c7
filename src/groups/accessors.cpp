/*
 * Looks up saved device records and changes single fields of them. The lookups scan groups and
 * devices in order over data the caller holds, while the setters go through the service's store. A
 * setter takes the edit lock, loads, finds the device, changes it and saves, holding the lock
 * throughout so that two setters cannot overwrite each other's result. The metadata and auth-mode
 * setters edit typed records, whereas the monitoring preset is set in the JSON tree, which is then
 * converted to records for the save.
 */
#include "groups/accessors.hpp"

#include <limits>
#include <mutex>

#include "core/time_text.hpp"
#include "records/record.hpp"
#include "records/text_case.hpp"

namespace corvane::groups {

namespace {

template <class T>
bool set_if_differs(std::optional<T>& field, const T& value) {
  // An empty optional differs from every value, so the first report of a field counts as a change.
  if (field == value) return false;
  field = value;
  return true;
}

}  // namespace

// The pointer leads into `data` and holds only while its group and device lists are not resized or
// destroyed. Null when no device matches.
records::Device* find_device(records::GroupsData& data, std::string_view device_id) {
  for (auto& group : data.groups) {
    for (auto& device : group.devices) {
      if (device.id == device_id) return &device;
    }
  }
  return nullptr;
}

const records::Device* find_device_by_id(const records::GroupsData& data,
                                         std::string_view device_id) {
  // The cast only reuses the search above, which modifies nothing; the result is const again for
  // the caller.
  return find_device(const_cast<records::GroupsData&>(data), device_id);
}

std::set<std::string> collect_device_addresses(const records::GroupsData& data) {
  std::set<std::string> out;
  for (const auto& group : data.groups) {
    // Devices that share an address yield one entry, as the result is a set.
    for (const auto& device : group.devices) out.insert(device.ip_address);
  }
  return out;
}

bool find_other_device_at_ip(const records::GroupsData& data, std::string_view address,
                             std::string_view device_id) {
  for (const auto& group : data.groups) {
    for (const auto& device : group.devices) {
      // The device's own record is skipped by id, so keeping its present address is no conflict.
      if (device.ip_address == address && device.id != device_id) return true;
    }
  }
  return false;
}

std::vector<records::Device> connectable_devices(
    const records::GroupsData& data, std::string_view otg_device_ip,
    const std::function<bool(const records::Device&)>& has_credentials) {
  std::vector<records::Device> out;
  for (const auto& group : data.groups) {
    for (const auto& device : group.devices) {
      // The address is compared first, so `has_credentials` is not called for the excluded unit.
      // The result holds copies, independent of `data`.
      if (device.ip_address != otg_device_ip && has_credentials(device)) out.push_back(device);
    }
  }
  return out;
}

Result<std::string> load_groups(GroupsService& service) {
  return service.store().load_groups_file();
}

Status update_device_metadata(GroupsService& service, std::string_view device_id,
                              const DeviceMetadataUpdate& update) {
  // Held until the save returns; otherwise another setter could save between this load and this
  // save, and its change would be lost.
  std::lock_guard lock(service.store().edit_lock());
  auto edit = service.store().edit_groups();
  if (!edit) return Err(edit.error());
  std::optional<std::string> stamp;
  if (update.stamp_last_seen) stamp = to_rfc3339(std::chrono::system_clock::now());
  const auto at = edit->find_device(device_id);
  if (!at) return Err("Device not found");
  // A copy of the device's group only: an unchanged record is dropped unsaved.
  records::Device* device = &edit->change(at->group).devices[at->device];
  bool changed = false;
  if (update.connected && *update.connected != device->is_connected) {
    device->is_connected = *update.connected;
    changed = true;
  }
  // Runs on every call, so a device renamed since the last update is saved even if `update`
  // carries no new field. The `|=` does not short-circuit: each later field is still compared and
  // set after an earlier one changed.
  changed |= set_if_differs(device->last_known_name, device->name);
  if (update.nickname) changed |= set_if_differs(device->last_known_nickname, *update.nickname);
  if (update.role) changed |= set_if_differs(device->last_validated_role, *update.role);
  if (update.version) changed |= set_if_differs(device->last_known_version, *update.version);
  if (update.app_id) changed |= set_if_differs(device->last_known_app_id, *update.app_id);
  // A connect that finds the record as it was writes nothing, not even a new stamp.
  if (!changed) return {};
  // Set only once another field has changed, so that the time alone never causes a write.
  if (stamp) device->last_seen = *stamp;
  return service.store().save_groups_file(std::move(*edit));
}

std::optional<records::AuthMode> get_device_auth_mode(GroupsService& service,
                                                      std::string_view device_id) {
  const auto device = service.devices().find(device_id);
  // None stands both for a device that was not found and for one without a saved mode.
  return device ? device->auth_mode : std::nullopt;
}

Status set_device_auth_mode(GroupsService& service, std::string_view device_id,
                            records::AuthMode mode) {
  std::lock_guard lock(service.store().edit_lock());
  auto edit = service.store().edit_groups();
  if (!edit) return Err(edit.error());
  const auto at = edit->find_device(device_id);
  if (!at) return Err("Device not found");
  // Compared through the read access first, so an equal mode returns before `change` is called.
  if (edit->group(at->group).devices[at->device].auth_mode == mode) return {};
  edit->change(at->group).devices[at->device].auth_mode = mode;
  return service.store().save_groups_file(std::move(*edit));
}

Status set_device_monitoring_preset(GroupsService& service, std::string_view device_id,
                                    const records::MonitoringPreset& preset) {
  std::lock_guard lock(service.store().edit_lock());
  auto text = service.store().load_groups_file();
  if (!text) return Err(text.error());
  auto tree = records::parse_value(*text);
  if (!tree) return Err(tree.error().text());
  // Stays null for any unexpected shape, such as a root that is no object or a missing "groups"
  // array; these all end in "Device not found".
  nlohmann::json* target = nullptr;
  if (tree->is_object()) {
    auto groups = tree->find("groups");
    if (groups != tree->end() && groups->is_array()) {
      for (auto& group : *groups) {
        // The inner break leaves only the device loop. Without this one, a later group holding the
        // same id would replace the first match.
        if (target != nullptr) break;
        if (!group.is_object()) continue;
        auto devices = group.find("devices");
        if (devices == group.end() || !devices->is_array()) continue;
        for (auto& device : *devices) {
          if (!device.is_object()) continue;
          auto id = device.find("id");
          // The type must be tested before `get_ref`, which throws when the value is not a string.
          if (id != device.end() && id->is_string() &&
              id->get_ref<const std::string&>() == device_id) {
            target = &device;
            break;
          }
        }
      }
    }
  }
  if (target == nullptr) return Err("Device not found");
  (*target)["monitoring_preset"] = records::to_value(preset);
  // The tree is moved from here, so `target` must not be used any more. A tree that does not fit
  // the records fails here, before anything is saved.
  auto data = records::from_value<records::GroupsData>(std::move(*tree));
  if (!data) return Err(data.error().text());
  return service.store().save_groups_file(std::move(*data));
}

}  // namespace corvane::groups
