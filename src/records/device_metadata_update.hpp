#pragma once
// What a subsystem learnt about a unit at run time (its connection, software, nickname,
// role), for the device's saved record. Absent values leave their fields as they are.

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::records {

struct DeviceMetadataUpdate {
  std::optional<bool> connected;
  // Refreshes `last_seen` along with a change of another field.
  bool stamp_last_seen = false;
  std::optional<std::string> nickname;
  std::optional<std::string> version;
  std::optional<std::string> app_id;
  std::optional<std::int32_t> role;
};

}  // namespace corvane::records
