#pragma once
// The groups export file and the import payloads. Units travel without credentials; the
// address is whatever the exporting command put there (normally enciphered by the groups
// store). The naming and address rules the export and import commands share are here too.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/monitoring_preset.hpp"
#include "records/record.hpp"

namespace corvane::records {

struct ExportedDevice {
  std::string id;
  std::string name;
  std::string ip_address;
  std::optional<MonitoringPreset> monitoring_preset;
  bool operator==(const ExportedDevice&) const = default;
};

// Unlike `Group`, the favourite flag comes before the units and is required.
struct ExportedGroup {
  std::string id;
  std::string name;
  bool is_favorite = false;
  std::vector<ExportedDevice> devices;
  bool operator==(const ExportedGroup&) const = default;
};

struct GroupsExportDocument {
  std::uint32_t version = 1;
  std::string exported_at;  // see format_exported_at
  std::vector<ExportedGroup> groups;
  bool operator==(const GroupsExportDocument&) const = default;
};

struct ImportedDeviceEntry {
  std::optional<std::string> id;
  std::string name;
  std::string ip_address;
  std::optional<MonitoringPreset> monitoring_preset;
  bool operator==(const ImportedDeviceEntry&) const = default;
};

struct ImportDevicesPayload {
  std::string target_group_id;
  std::vector<ImportedDeviceEntry> devices;
  std::optional<bool> regenerate_ids;  // true, false or not given
  bool operator==(const ImportDevicesPayload&) const = default;
};

struct ImportGroupsMergePayload {
  std::vector<ExportedGroup> groups;
  std::optional<bool> regenerate_ids;
  bool operator==(const ImportGroupsMergePayload&) const = default;
};

struct ExportSelectionPayload {
  std::vector<std::string> group_ids;
  std::vector<std::string> device_ids;
  bool operator==(const ExportSelectionPayload&) const = default;
};

inline auto describe_record(std::type_identity<ExportedDevice>) {
  using T = ExportedDevice;
  return record<T>("ExportedDevice", field("id", &T::id), field("name", &T::name),
                   field("ip_address", &T::ip_address),
                   field("monitoring_preset", &T::monitoring_preset));
}

inline auto describe_record(std::type_identity<ExportedGroup>) {
  using T = ExportedGroup;
  return record<T>("ExportedGroup", field("id", &T::id), field("name", &T::name),
                   field("is_favorite", &T::is_favorite), field("devices", &T::devices));
}

inline auto describe_record(std::type_identity<GroupsExportDocument>) {
  using T = GroupsExportDocument;
  return record<T>("GroupsExportDocument", field("version", &T::version),
                   field("exported_at", &T::exported_at), field("groups", &T::groups));
}

inline auto describe_record(std::type_identity<ImportedDeviceEntry>) {
  using T = ImportedDeviceEntry;
  return record<T>("ImportedDeviceEntry", field("id", &T::id), field("name", &T::name),
                   field("ip_address", &T::ip_address),
                   field("monitoring_preset", &T::monitoring_preset));
}

inline auto describe_record(std::type_identity<ImportDevicesPayload>) {
  using T = ImportDevicesPayload;
  return record<T>("ImportDevicesPayload", field("target_group_id", &T::target_group_id),
                   field("devices", &T::devices), field("regenerate_ids", &T::regenerate_ids));
}

inline auto describe_record(std::type_identity<ImportGroupsMergePayload>) {
  using T = ImportGroupsMergePayload;
  return record<T>("ImportGroupsMergePayload", field("groups", &T::groups),
                   field("regenerate_ids", &T::regenerate_ids));
}

inline auto describe_record(std::type_identity<ExportSelectionPayload>) {
  using T = ExportSelectionPayload;
  return record<T>("ExportSelectionPayload",
                   field("group_ids", &T::group_ids).alias("groupIds").defaulted(),
                   field("device_ids", &T::device_ids).alias("deviceIds").defaulted());
}

// The moment of an export in UTC: date, "T", time to the second, a fraction of 3, 6 or 9
// digits (the fewest that hold it; none when zero), then "+00:00".
std::string format_exported_at(std::chrono::system_clock::time_point moment);

// Gives every unit whose name is empty or only white space the name "Untitled N": one
// counter for the whole document from 1, in writing order. Other names stay unchanged.
void name_untitled_devices(std::vector<ExportedGroup>& groups);

// Whether two addresses are the same unit for `import_devices_into_group`: compared after
// trimming white space, letters without regard to ASCII case.
bool same_import_address(std::string_view a, std::string_view b);

}  // namespace corvane::records
