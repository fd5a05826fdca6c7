// Adding, deleting, moving and editing single saved devices.

#include <algorithm>
#include <mutex>

#include "core/uuid.hpp"
#include "groups/accessors.hpp"
#include "groups/commands.hpp"
#include "groups/text_util.hpp"
#include "records/record.hpp"
#include "records/text_trim.hpp"

namespace corvane::groups {

namespace {

// The pointer leads into `data` and holds only until its list of groups changes; the first group
// with the id wins.
records::Group* find_group(records::GroupsData& data, std::string_view group_id) {
  for (auto& g : data.groups) {
    if (g.id == group_id) return &g;
  }
  return nullptr;
}

// Saves whole groups data or an edit of the held groups; answers null.
template <typename Groups>
CommandResult saved(GroupsService& service, Groups groups) {
  if (auto st = service.store().save_groups_file(std::move(groups)); !st) return Err(st.error());
  return host::Value(nullptr);
}

}  // namespace

// Holds the edit lock from load to save, so no other edit that takes the lock falls in between.
// The new record, with the id made here, is returned only once the save has succeeded.
CommandResult add_device(GroupsService& service, const records::AddDevicePayload& payload) {
  std::lock_guard lock(service.store().edit_lock());
  // Only the group that gets the device is copied.
  auto edit = service.store().edit_groups();
  if (!edit) return Err(edit.error());
  const auto index = edit->find(payload.group_id);
  if (!index) return Err("Group not found");
  records::Device device;
  device.id = new_uuid_v4();
  device.name = payload.name;
  device.ip_address = payload.ip_address;
  device.username = payload.username;
  device.password = payload.password;
  device.last_known_name = payload.name;
  edit->change(*index).devices.push_back(device);
  if (auto st = service.store().save_groups_file(std::move(*edit)); !st) return Err(st.error());
  return records::to_value(device);
}

// Removes the device from the saved groups first and touches the live state only afterwards, so a
// failed save leaves the connection up. The lock covers just the load, edit and save; the live
// hooks run after it is released.
CommandResult delete_device(GroupsService& service, const std::string& group_id,
                            const std::string& device_id) {
  // Phase 1, without the lock: the device's broker address, if it can be found.
  std::optional<std::string> address;
  // A failed load here does not stop the delete: only the broker teardown is skipped, for want of
  // an address.
  if (auto before = service.load_parsed()) {
    if (const auto* d = find_device_by_id(*before, device_id)) address = d->ip_address;
  }
  {
    std::lock_guard lock(service.store().edit_lock());
    auto edit = service.store().edit_groups();
    if (!edit) return Err(edit.error());
    const auto index = edit->find(group_id);
    if (!index) return Err("Group not found");
    auto& devices = edit->change(*index).devices;
    // Erases every device with this id in the group; a count of zero returns before the save and
    // drops the edit.
    if (std::erase_if(devices, [&](const auto& d) { return d.id == device_id; }) == 0) {
      return Err("Device not found");
    }
    if (auto st = service.store().save_groups_file(std::move(*edit)); !st) return Err(st.error());
  }
  // Phase 3, after the save: the live state.
  auto& live = service.live();
  if (live.forget_device) live.forget_device(device_id);
  if (address) {
    // Reads the groups again after the save. With two devices on one broker, deleting the first
    // keeps the connection and deleting the second closes it.
    auto after = service.load_parsed();
    const bool still_used = after && collect_device_addresses(*after).contains(*address);
    if (!still_used) {
      say("[MQTT][DELETE_DEVICE] Last device on broker {} removed, tearing down MQTT connection",
          *address);
      if (live.teardown_broker) live.teardown_broker(*address, "last device removed");
      if (live.connection_task_exiting) live.connection_task_exiting(*address);
    }
  }
  return host::Value(nullptr);
}

// Takes the device out of the parsed groups first and then finds its new place. An error after
// that point returns without saving, so the stored groups keep the device where it was.
CommandResult move_device(GroupsService& service, const std::string& device_id,
                          const std::string& to_group_id, std::optional<std::uint64_t> position) {
  std::lock_guard lock(service.store().edit_lock());
  auto data = service.load_parsed();
  if (!data) return Err(data.error());
  records::Group* source = nullptr;
  std::size_t index = 0;
  for (auto& g : data->groups) {
    const auto it = std::find_if(g.devices.begin(), g.devices.end(),
                                 [&](const auto& d) { return d.id == device_id; });
    if (it != g.devices.end()) {
      source = &g;
      index = static_cast<std::size_t>(it - g.devices.begin());
      break;
    }
  }
  if (source == nullptr) return Err("Device not found");
  records::Device device = std::move(source->devices[index]);
  source->devices.erase(source->devices.begin() + static_cast<std::ptrdiff_t>(index));
  if (source->id == to_group_id) {
    // `position` names a place in the list as it stood before the move.
    const std::size_t n = source->devices.size();
    std::uint64_t t = position.value_or(n);
    // Taking the device out shifts the later places down by one. In A B C D, moving B (index 1) to
    // position 3 gives t = 2 and the result A C B D, so B stands before D as asked. A position
    // beyond the end is cut to the shortened list's size.
    if (index < t) --t;
    const auto at = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(t, n));
    source->devices.insert(source->devices.begin() + at, std::move(device));
    return saved(service, std::move(*data));
  }
  records::Group* target = find_group(*data, to_group_id);
  if (target == nullptr) return Err("Target group not found");
  const std::string_view moved_ip = records::trim_white_space(device.ip_address);
  // Addresses are compared without surrounding white space. A move within one group has returned
  // earlier and skips this check.
  for (const auto& d : target->devices) {
    if (records::trim_white_space(d.ip_address) == moved_ip) {
      return Err("A device with this IP already exists in the target group");
    }
  }
  // The target list has lost nothing, so the position needs no shift here. With two devices, 0 to
  // 2 insert and 2 means the end; a larger position or none appends.
  if (position && *position <= target->devices.size()) {
    target->devices.insert(target->devices.begin() + static_cast<std::ptrdiff_t>(*position),
                           std::move(device));
  } else {
    target->devices.push_back(std::move(device));
  }
  return saved(service, std::move(*data));
}

CommandResult clear_device_name(GroupsService& service, const std::string& device_id) {
  std::lock_guard lock(service.store().edit_lock());
  auto edit = service.store().edit_groups();
  if (!edit) return Err(edit.error());
  const auto at = edit->find_device(device_id);
  if (!at) return Err("Device not found");
  records::Device& device = edit->change(at->group).devices[at->device];
  // All three fields go together, since any one left set would keep an old name in the record.
  device.name.clear();
  device.last_known_name.reset();
  device.last_known_nickname.reset();
  return saved(service, std::move(*edit));
}

// Sets only the role in an otherwise default update. This body takes no lock itself and leaves the
// edit to update_device_metadata.
CommandResult update_device_role(GroupsService& service, const std::string& device_id,
                                 std::int32_t role) {
  DeviceMetadataUpdate update;
  update.role = role;
  if (auto st = update_device_metadata(service, device_id, update); !st) return Err(st.error());
  return host::Value(nullptr);
}

// Copies the preset: the source keeps its own, and what the target had is replaced. The two
// devices may be in different groups.
CommandResult transfer_monitoring_preset(GroupsService& service,
                                         const std::string& source_device_id,
                                         const std::string& target_device_id) {
  std::lock_guard lock(service.store().edit_lock());
  auto text = service.store().load_groups_file();
  if (!text) return Err("Failed to load groups");
  auto parsed = records::from_text<records::GroupsData>(*text);
  // Unparsable text becomes empty groups, which are never saved: the search finds no preset and
  // the error below is returned.
  records::GroupsData data = parsed ? std::move(*parsed) : records::GroupsData{};
  std::optional<records::MonitoringPreset> preset;
  for (const auto& g : data.groups) {
    for (const auto& d : g.devices) {
      // The first match wins; a device with the id but no preset is passed over and the search
      // goes on.
      if (!preset && d.id == source_device_id && d.monitoring_preset) preset = d.monitoring_preset;
    }
  }
  if (!preset) return Err("Source device has no monitoring preset to transfer");
  records::Device* target = find_device(data, target_device_id);
  if (target == nullptr) return Err("Target device not found");
  target->monitoring_preset = std::move(preset);
  return saved(service, std::move(data));
}

}  // namespace corvane::groups
