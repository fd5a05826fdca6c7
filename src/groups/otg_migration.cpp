// Keeps the unit attached over USB in its reserved group.

#include <mutex>

#include "core/uuid.hpp"
#include "groups/commands.hpp"
#include "platform/connection_settings.hpp"
#include "records/command_entries.hpp"
#include "records/record.hpp"

namespace corvane::groups {

std::string otg_device_ip() { return platform::connection_settings().otg_address(); }

CommandResult check_and_migrate_otg_devices(GroupsService& service, std::string_view otg_ip) {
  std::lock_guard lock(service.store().edit_lock());
  auto data = service.load_parsed();
  if (!data) return Err(data.error());
  bool changed = false;
  auto usb = std::find_if(data->groups.begin(), data->groups.end(),
                          [](const auto& g) { return g.name == k_otg_group_name; });
  const bool has_usb_group = usb != data->groups.end();
  if (has_usb_group) {
    for (auto& d : usb->devices) {
      if (d.ip_address != otg_ip) {
        d.ip_address = std::string(otg_ip);
        changed = true;
      }
    }
  }
  std::vector<records::MigratedOtgDevice> answer;
  std::vector<records::Device> moved;
  for (auto& group : data->groups) {
    if (group.name == k_otg_group_name) continue;
    std::erase_if(group.devices, [&](records::Device& d) {
      // Saved units move only from the usual address: elsewhere an address names a
      // unit on the network.
      if (otg_ip != k_otg_device_ip || d.ip_address != k_otg_device_ip) return false;
      answer.push_back({d.name, group.name, d.id});
      moved.push_back(std::move(d));
      return true;
    });
  }
  if (!moved.empty()) {
    changed = true;
    if (has_usb_group) {
      // The group list did not change size, so `usb` still points at the USB group.
      for (auto& d : moved) {
        const bool present = std::any_of(usb->devices.begin(), usb->devices.end(),
                                         [&](const auto& e) { return e.id == d.id; });
        if (!present) usb->devices.push_back(std::move(d));
      }
    } else {
      data->groups.push_back(
          {new_uuid_v4(), std::string(k_otg_group_name), std::move(moved), false});
    }
  }
  if (changed) {
    if (auto st = service.store().save_groups_file(std::move(*data)); !st) return Err(st.error());
  }
  return records::to_value(answer);
}

}  // namespace corvane::groups
