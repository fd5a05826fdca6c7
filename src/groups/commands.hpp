#pragma once
// The front end's group, device-record, export, import and USB-unit commands, as plain
// functions of the parsed arguments and the groups service. Each answers the command's
// JSON result or its failure text; the command registration is in
// register_commands.hpp. All of them block on file I/O (run them on the blocking pool).

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "groups/groups_service.hpp"
#include "host/value.hpp"
#include "records/command_payloads.hpp"
#include "records/devices.hpp"
#include "records/groups_export.hpp"

namespace corvane::groups {

// Record answers keep their keys in declared order.
using CommandResult = Result<host::Value>;

inline constexpr std::string_view k_otg_group_name = "__otg_devices__";
inline constexpr std::string_view k_otg_device_ip = "192.168.7.2";
// The address at which the unit on the USB cable is reached: the connection settings'
// (`k_otg_device_ip` unless set), so that tests can point it at loopback.
std::string otg_device_ip();

// Groups.
CommandResult get_groups(GroupsService& service);
CommandResult create_group(GroupsService& service, const records::CreateGroupPayload& payload);
CommandResult update_group(GroupsService& service, const std::string& group_id,
                           const std::string& name, bool is_favorite);
CommandResult delete_group(GroupsService& service, const std::string& group_id);
CommandResult save_groups(GroupsService& service, records::GroupsData groups_data);

// Device records.
CommandResult add_device(GroupsService& service, const records::AddDevicePayload& payload);
CommandResult delete_device(GroupsService& service, const std::string& group_id,
                            const std::string& device_id);
CommandResult move_device(GroupsService& service, const std::string& device_id,
                          const std::string& to_group_id, std::optional<std::uint64_t> position);
CommandResult clear_device_name(GroupsService& service, const std::string& device_id);
CommandResult update_device_role(GroupsService& service, const std::string& device_id,
                                 std::int32_t role);
CommandResult transfer_monitoring_preset(GroupsService& service,
                                         const std::string& source_device_id,
                                         const std::string& target_device_id);

// Export and import.
CommandResult export_groups_selection(GroupsService& service,
                                      const records::ExportSelectionPayload& payload);
CommandResult export_groups_non_sensitive(GroupsService& service);
CommandResult import_devices_into_group(GroupsService& service,
                                        const records::ImportDevicesPayload& payload);
CommandResult import_groups_merge(GroupsService& service,
                                  const records::ImportGroupsMergePayload& payload);

// Import payloads larger than this (as JSON text) are refused before anything is read.
inline constexpr std::size_t k_max_import_bytes = 16u * 1024 * 1024;
// The size check the registration runs on the raw argument; none when acceptable.
std::optional<std::string> import_payload_too_large(const nlohmann::json& payload);

// The unit attached over USB.
CommandResult check_and_migrate_otg_devices(GroupsService& service, std::string_view otg_ip);

}  // namespace corvane::groups
