/*
 * Indexes a set of shared groups once, on construction, and answers later queries by hash lookup,
 * returning references to lists that the object keeps.
 */
#include "records/saved_groups.hpp"

namespace corvane::records {
namespace {

SharedGroups share(GroupsData data) {
  SharedGroups groups;
  groups.reserve(data.groups.size());
  for (auto& group : data.groups) groups.push_back(std::make_shared<const Group>(std::move(group)));
  return groups;
}

const SavedGroups::Devices& found_or_none(
    const std::unordered_map<std::string_view, SavedGroups::Devices>& index, std::string_view key) {
  // Static, so that a miss can return a reference to an empty list that outlives the call.
  static const SavedGroups::Devices none;
  const auto it = index.find(key);
  return it == index.end() ? none : it->second;
}

}  // namespace

SavedGroups::SavedGroups(SharedGroups groups) : groups_(std::move(groups)) {
  // Walks the member, since the parameter `groups` has already been moved from. The walk follows
  // stored order, which is why `find_device` can take the front entry as the first device with
  // that id.
  for (const auto& group : groups_) {
    for (const Device& device : group->devices) {
      by_id_[device.id].push_back(&device);
      by_address_[device.ip_address].push_back(&device);
    }
  }
}

SavedGroups::SavedGroups(GroupsData data) : SavedGroups(share(std::move(data))) {}

const Device* SavedGroups::find_device(std::string_view id) const {
  const Devices& found = devices_with_id(id);
  return found.empty() ? nullptr : found.front();
}

const SavedGroups::Devices& SavedGroups::devices_with_id(std::string_view id) const {
  return found_or_none(by_id_, id);
}

const SavedGroups::Devices& SavedGroups::devices_at(std::string_view address) const {
  return found_or_none(by_address_, address);
}

GroupsData SavedGroups::copy() const {
  GroupsData data;
  data.groups.reserve(groups_.size());
  for (const auto& group : groups_) data.groups.push_back(*group);
  return data;
}

}  // namespace corvane::records
