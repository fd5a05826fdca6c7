#pragma once
// The saved units and their groups: `Device`, `Group` and `GroupsData`, the content of the
// groups file (written indented) and of the device and group command results (compact).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/monitoring_preset.hpp"
#include "records/record.hpp"

namespace corvane::records {

// How the console signs in to a unit. A device without a mode is treated as legacy.
enum class AuthMode { legacy, corvane_auth };

inline auto describe_enum(std::type_identity<AuthMode>) {
  return enum_table<AuthMode>({"legacy", "corvane-auth"});
}

// Only "corvane-auth" selects the unit's authentication agent.
inline bool uses_corvane_auth(const std::optional<AuthMode>& mode) {
  return mode == AuthMode::corvane_auth;
}

struct Device {
  std::string id;
  std::string name;
  std::string ip_address;
  std::optional<std::string> username;
  std::optional<std::string> password;
  bool is_connected = false;
  std::optional<std::string> last_seen;  // RFC 3339 text, kept as given
  std::optional<std::string> last_known_name;
  std::optional<std::string> last_known_nickname;
  std::optional<std::int32_t> last_validated_role;
  std::optional<std::string> last_known_version;
  std::optional<std::string> last_known_app_id;
  std::optional<MonitoringPreset> monitoring_preset;
  std::optional<std::string> temperature_unit;
  std::optional<std::string> mdns_hostname;
  std::optional<std::string> serial;
  std::optional<AuthMode> auth_mode;
  bool operator==(const Device&) const = default;
};

struct Group {
  std::string id;
  std::string name;
  std::vector<Device> devices;
  bool is_favorite = false;
  bool operator==(const Group&) const = default;
};

struct GroupsData {
  std::vector<Group> groups;
  bool operator==(const GroupsData&) const = default;
};

// Every field after the address takes its default when absent, so an array form may stop
// after any element from the third on.
inline auto describe_record(std::type_identity<Device>) {
  using T = Device;
  return record<T>(
      "Device", field("id", &T::id), field("name", &T::name), field("ip_address", &T::ip_address),
      field("username", &T::username).defaulted(), field("password", &T::password).defaulted(),
      field("is_connected", &T::is_connected).defaulted(),
      field("last_seen", &T::last_seen).defaulted(),
      field("last_known_name", &T::last_known_name).defaulted(),
      field("last_known_nickname", &T::last_known_nickname).defaulted(),
      field("last_validated_role", &T::last_validated_role).defaulted(),
      field("last_known_version", &T::last_known_version).defaulted(),
      field("last_known_app_id", &T::last_known_app_id).defaulted(),
      field("monitoring_preset", &T::monitoring_preset).defaulted(),
      field("temperature_unit", &T::temperature_unit).defaulted(),
      field("mdns_hostname", &T::mdns_hostname).defaulted(),
      field("serial", &T::serial).defaulted(), field("auth_mode", &T::auth_mode).defaulted());
}

inline auto describe_record(std::type_identity<Group>) {
  using T = Group;
  return record<T>("Group", field("id", &T::id), field("name", &T::name),
                   field("devices", &T::devices),
                   field("is_favorite", &T::is_favorite).defaulted());
}

inline auto describe_record(std::type_identity<GroupsData>) {
  return record<GroupsData>("GroupsData", field("groups", &GroupsData::groups));
}

// The groups file's records: compiled once, in devices.cpp.
CORVANE_RECORD_COMPILED_ELSEWHERE(GroupsData)
CORVANE_RECORD_COMPILED_ELSEWHERE(Group)
CORVANE_RECORD_COMPILED_ELSEWHERE(Device)

}  // namespace corvane::records
