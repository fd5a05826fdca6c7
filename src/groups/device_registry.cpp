/*
 * Looks up one saved device by id in the store's loaded groups and hands back a copy of its
 * record.
 */
#include "groups/device_registry.hpp"

#include "groups/groups_store.hpp"

namespace corvane::groups {

std::optional<records::Device> DeviceRegistry::find(std::string_view device_id) const {
  const auto saved = store_.load_saved_groups();
  if (!saved) return std::nullopt;
  const records::Device* device = (*saved)->find_device(device_id);
  if (device == nullptr) return std::nullopt;
  return *device;
}

}  // namespace corvane::groups
