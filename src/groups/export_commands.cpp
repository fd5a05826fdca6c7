// The groups export document: the selection the user picked, or everything.

#include <chrono>
#include <set>

#include "groups/commands.hpp"
#include "groups/text_util.hpp"
#include "records/record.hpp"

namespace corvane::groups {

namespace {

// Builds one exported device, copying only the id, name and monitoring preset next to the
// protected address. With `strict` true a failed encryption is returned as an error; with `strict`
// false the function has no error path, and export_groups_non_sensitive counts on that.
Result<records::ExportedDevice> export_device_entry(const ExportIpKey& key,
                                                    const records::Device& device, bool strict) {
  records::ExportedDevice out;
  auto protected_ip = key.encrypt_export_ip(device.ip_address);
  if (protected_ip) {
    out.ip_address = std::move(*protected_ip);
  } else {
    if (strict) return Err(protected_ip.error());
    // The plain address goes into the document but not into the log.
    say("[EXPORT] WARNING: Failed to encrypt IP for device '{}' ({}), using plaintext", device.name,
        protected_ip.error());
    out.ip_address = device.ip_address;
  }
  out.id = device.id;
  out.name = device.name;
  out.monitoring_preset = device.monitoring_preset;
  return out;
}

// Takes the groups by value, since naming changes them before they move into the document. The
// callers filter first, so the "Untitled N" numbers run over what is exported, not over what is
// stored.
CommandResult write_document(std::vector<records::ExportedGroup> groups) {
  // Blank names become "Untitled N", numbered through the document in writing order.
  records::name_untitled_devices(groups);
  records::GroupsExportDocument doc;
  doc.version = 1;
  doc.exported_at = records::format_exported_at(std::chrono::system_clock::now());
  doc.groups = std::move(groups);
  return host::Value(records::to_indented(doc));
}

}  // namespace

// Both keys must be ready before the loop: the groups key for the saved file, the export key for
// the addresses. Nothing is returned until all chosen devices are encrypted, so an error never
// leaves a partial document.
CommandResult export_groups_selection(GroupsService& service,
                                      const records::ExportSelectionPayload& payload) {
  if (auto st = service.ensure_groups_key(); !st) return Err(st.error());
  if (auto st = service.ensure_export_ip_key(); !st) {
    say("[EXPORT_SELECTION] FATAL: Export IP key not available: {}", st.error());
    return Err(fmt::format("Export failed: encryption key not available. {}", st.error()));
  }
  auto saved = service.store().load_saved_groups();
  if (!saved) return Err(saved.error().text);
  const std::set<std::string> device_ids(payload.device_ids.begin(), payload.device_ids.end());
  const std::set<std::string> group_ids(payload.group_ids.begin(), payload.group_ids.end());
  // Device ids win over group ids. With A holding d1 and d2, B holding d3, device_ids {d2} and
  // group_ids {B}, the document holds A with d2 alone. With both lists empty, no filter by id
  // applies.
  const bool device_mode = !device_ids.empty();
  std::vector<records::ExportedGroup> groups;
  for (const auto& shared_group : (*saved)->groups()) {
    const records::Group& group = *shared_group;
    if (group.name == k_otg_group_name) continue;
    if (!device_mode && !group_ids.empty() && !group_ids.contains(group.id)) continue;
    records::ExportedGroup eg{group.id, group.name, group.is_favorite, {}};
    for (const auto& device : group.devices) {
      if (device.ip_address == k_otg_device_ip) continue;
      if (device_mode && !device_ids.contains(device.id)) continue;
      auto entry = export_device_entry(service.export_key(), device, true);
      if (!entry) return Err(entry.error());
      eg.devices.push_back(std::move(*entry));
    }
    // A group left without a chosen device is dropped in device mode only; a group picked by its
    // id, or by an empty selection, is written even when it has no devices.
    if (device_mode && eg.devices.empty()) continue;
    groups.push_back(std::move(eg));
  }
  return write_document(std::move(groups));
}

CommandResult export_groups_non_sensitive(GroupsService& service) {
  if (auto st = service.ensure_groups_key(); !st) return Err(st.error());
  if (auto st = service.ensure_export_ip_key(); !st) return Err(st.error());
  auto saved = service.store().load_saved_groups();
  if (!saved) return Err(saved.error().text);
  std::vector<records::ExportedGroup> groups;
  for (const auto& shared_group : (*saved)->groups()) {
    const records::Group& group = *shared_group;
    records::ExportedGroup eg{group.id, group.name, group.is_favorite, {}};
    for (const auto& device : group.devices) {
      // The result is dereferenced untested because `strict` is false here: a failed encryption
      // falls back inside export_device_entry and still yields an entry. Passing true would need a
      // check first.
      eg.devices.push_back(std::move(*export_device_entry(service.export_key(), device, false)));
    }
    groups.push_back(std::move(eg));
  }
  return write_document(std::move(groups));
}

}  // namespace corvane::groups
