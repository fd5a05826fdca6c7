// Bringing units from an export file into the saved groups. Every change is made in
// memory and written by one save at the end, so a refused import changes nothing stored.

#include <arpa/inet.h>

#include <mutex>
#include <set>

#include "core/uuid.hpp"
#include "groups/accessors.hpp"
#include "groups/commands.hpp"
#include "groups/text_util.hpp"
#include "records/record.hpp"

namespace corvane::groups {

namespace {

// Saved addresses are IPv4 literals; anything else in an import file is refused.
bool is_ipv4_literal(const std::string& address) {
  in_addr parsed{};
  return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

// The name is stored twice, as the name and as the last known one. Fields not set here keep the
// record's defaults, and the callers have already checked the address.
records::Device imported_device(std::string id, const std::string& name, std::string address,
                                const std::optional<records::MonitoringPreset>& preset) {
  records::Device d;
  d.id = std::move(id);
  d.name = name;
  d.ip_address = std::move(address);
  d.last_known_name = name;
  d.monitoring_preset = preset;
  return d;
}

// An export file protects every address; a list of units written by hand carries them in
// plain dotted form. A protected address is base64 and never holds a dot, so the two cannot
// be mistaken for each other.
Result<std::string> merged_address(GroupsService& service, const records::ExportedDevice& device) {
  // The plain form is tried first, so the export key is used only for text that is not an IPv4
  // literal.
  if (is_ipv4_literal(device.ip_address)) {
    say("[IMPORT_MERGE] Device '{}' carries a plain address", device.name);
    return device.ip_address;
  }
  auto address = service.export_key().decrypt_export_ip(device.ip_address);
  if (!address) {
    return Err(fmt::format("Import failed: IP decryption failed for device '{}'. {}", device.name,
                           address.error()));
  }
  // Decryption shows only that the text was protected with this key, so its content must still
  // pass the same check as a plain address.
  if (!is_ipv4_literal(*address)) {
    return Err(fmt::format("Import failed: the address of device '{}' is not an IPv4 address.",
                           device.name));
  }
  say("[IMPORT_MERGE] Successfully decrypted IP for device '{}'", device.name);
  return address;
}

// Ids are compared within this one group; the other groups are not searched.
bool group_has_id(const records::Group& group, const std::string& id) {
  return std::any_of(group.devices.begin(), group.devices.end(),
                     [&](const auto& d) { return d.id == id; });
}

}  // namespace

// Gives the error text, or nothing when the payload may go on; one of exactly k_max_import_bytes
// still passes.
std::optional<std::string> import_payload_too_large(const nlohmann::json& payload) {
  // Counted as the compact text of the argument, the size of the file it came from.
  if (payload.dump().size() > k_max_import_bytes) {
    return "Import failed: the import file is larger than 16 MiB.";
  }
  return std::nullopt;
}

// Adds the devices to one group that must already exist. Every address goes through decryption
// here, with no plain form as in the merge, and one bad entry ends the call before the save.
CommandResult import_devices_into_group(GroupsService& service,
                                        const records::ImportDevicesPayload& payload) {
  // Held from the load to the save, so that no other edit taking this lock can come between them
  // and be overwritten by the older data.
  std::lock_guard lock(service.store().edit_lock());
  (void)service.ensure_groups_key();
  (void)service.ensure_export_ip_key();
  auto data = service.load_parsed();
  if (!data) return Err(data.error());
  // The iterator stays valid to the end because no group is added or removed below.
  auto target = std::find_if(data->groups.begin(), data->groups.end(),
                             [&](const auto& g) { return g.id == payload.target_group_id; });
  if (target == data->groups.end()) return Err("Target group not found");
  const std::string refused =
      "Failed to import device(s): IP address decryption failed. Ensure the export file is "
      "from the same application version.";
  for (const auto& entry : payload.devices) {
    auto address = service.export_key().decrypt_export_ip(entry.ip_address);
    if (!address) {
      say("[IMPORT] ERROR: IP decryption failed for device '{}': {}", entry.name, address.error());
      return Err(refused);
    }
    if (!is_ipv4_literal(*address)) {
      say("[IMPORT] ERROR: device '{}' has an address that is not an IPv4 address", entry.name);
      return Err("Failed to import device(s): a device address is not an IPv4 address.");
    }
    // The decrypted address stays out of the log.
    say("[IMPORT] Successfully decrypted IP for device '{}'", entry.name);
    // The search covers devices added earlier in this loop too: entries with addresses A, B, A add
    // two devices, and the third is skipped.
    const bool known = std::any_of(
        target->devices.begin(), target->devices.end(),
        [&](const auto& d) { return records::same_import_address(d.ip_address, *address); });
    if (known) {
      say("[IMPORT] Skipping device '{}' because its IP already exists in target group {}",
          entry.name, target->id);
      continue;
    }
    std::string id;
    // New ids are the default here, whereas the merge keeps the ids of the file unless told
    // otherwise.
    if (payload.regenerate_ids.value_or(true)) {
      id = new_uuid_v4();
    } else {
      // An entry may come without an id and then gets a new one.
      id = entry.id.value_or(new_uuid_v4());
      if (group_has_id(*target, id)) {
        say("[IMPORT] ID conflict detected for device '{}' - regenerating ID", entry.name);
        id = new_uuid_v4();
      }
    }
    target->devices.push_back(
        imported_device(std::move(id), entry.name, std::move(*address), entry.monitoring_preset));
  }
  // This hands the data over, so `target` must not be used from here on.
  if (auto st = service.store().save_groups_file(std::move(*data)); !st) return Err(st.error());
  return host::Value(nullptr);
}

// Matches groups by name and creates those that are missing. A failure at any device returns
// before the save, which drops the groups and devices added so far.
CommandResult import_groups_merge(GroupsService& service,
                                  const records::ImportGroupsMergePayload& payload) {
  std::lock_guard lock(service.store().edit_lock());
  // Both keys must be ready before anything is loaded, even if the payload turns out to hold plain
  // addresses only.
  if (auto st = service.ensure_groups_key(); !st) return Err(st.error());
  if (auto st = service.ensure_export_ip_key(); !st) {
    say("[IMPORT_MERGE] FATAL: Export IP key not available: {}", st.error());
    return Err(fmt::format("Import failed: decryption key not available. {}", st.error()));
  }
  say("[IMPORT_MERGE] Keys initialized successfully");
  auto data = service.load_parsed();
  if (!data) return Err(data.error());
  // Built from the whole of the loaded data, not one group, so an address saved in one group is
  // not added to another.
  std::set<std::string> known = collect_device_addresses(*data);
  for (const auto& exported : payload.groups) {
    if (exported.name == k_otg_group_name) {
      say("[IMPORT_MERGE] Skipping __otg_devices__ group - OTG group cannot be imported");
      continue;
    }
    auto target = std::find_if(data->groups.begin(), data->groups.end(),
                               [&](const auto& g) { return g.name == exported.name; });
    if (target == data->groups.end()) {
      // An existing group keeps its own favourite flag; only a new one takes it from the file. The
      // new group stays even if all its devices are skipped below.
      data->groups.push_back({new_uuid_v4(), exported.name, {}, exported.is_favorite});
      // Adding a group may move the whole list in memory, so the iterator is taken anew.
      target = data->groups.end() - 1;
    }
    for (const auto& device : exported.devices) {
      auto address = merged_address(service, device);
      if (!address) return Err(address.error());
      // The comparison has to wait for the decrypted address, as the protected text would not
      // match.
      if (*address == k_otg_device_ip) {
        say("[IMPORT_MERGE] Skipping OTG device '{}' - OTG devices cannot be imported",
            device.name);
        continue;
      }
      if (known.contains(*address)) continue;
      std::string id = device.id;
      if (payload.regenerate_ids.value_or(false)) {
        id = new_uuid_v4();
      } else if (group_has_id(*target, id)) {
        say("[IMPORT_MERGE] ID conflict detected for device '{}' - regenerating ID", device.name);
        id = new_uuid_v4();
      }
      // Must come before the next statement, which moves the address away.
      known.insert(*address);
      target->devices.push_back(imported_device(std::move(id), device.name, std::move(*address),
                                                device.monitoring_preset));
    }
  }
  if (auto st = service.store().save_groups_file(std::move(*data)); !st) return Err(st.error());
  return host::Value(nullptr);
}

}  // namespace corvane::groups
