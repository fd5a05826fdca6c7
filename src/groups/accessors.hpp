#pragma once
// Reading and changing single saved device records for the other subsystems (MQTT
// sessions, connection commands, supervisor). Each change is one load-change-save cycle
// under the groups edit lock; nothing is saved when nothing changed. Blocking: call from
// the runtime's blocking pool, never with the edit lock held.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "groups/groups_service.hpp"
#include "records/device_metadata_update.hpp"
#include "records/devices.hpp"

namespace corvane::groups {

using records::DeviceMetadataUpdate;

// The groups JSON text exactly as the load answers it.
Result<std::string> load_groups(GroupsService& service);

// Saves only when a field really changes; the last-seen stamp alone is no change (so a
// repeated report of the same state costs one read and no write). Errors: the load's,
// the reader's or the save's text; "Device not found".
Status update_device_metadata(GroupsService& service, std::string_view device_id,
                              const DeviceMetadataUpdate& update);
// None also when the groups cannot be read.
std::optional<records::AuthMode> get_device_auth_mode(GroupsService& service,
                                                      std::string_view device_id);
Status set_device_auth_mode(GroupsService& service, std::string_view device_id,
                            records::AuthMode mode);
Status set_device_monitoring_preset(GroupsService& service, std::string_view device_id,
                                    const records::MonitoringPreset& preset);

// The first device with this id, groups and devices in saved order.
records::Device* find_device(records::GroupsData& data, std::string_view device_id);
const records::Device* find_device_by_id(const records::GroupsData& data,
                                         std::string_view device_id);

// Every device's address.
std::set<std::string> collect_device_addresses(const records::GroupsData& data);

// Whether another device (by id) has exactly this address.
bool find_other_device_at_ip(const records::GroupsData& data, std::string_view address,
                             std::string_view device_id);

// The devices a broker connection may be made for, in saved order: those that
// `has_credentials` accepts (the auth client's credential rule) and whose address is not the
// USB unit's. Callers walk the whole list, as they would a resumable walk.
std::vector<records::Device> connectable_devices(
    const records::GroupsData& data, std::string_view otg_device_ip,
    const std::function<bool(const records::Device&)>& has_credentials);

}  // namespace corvane::groups
