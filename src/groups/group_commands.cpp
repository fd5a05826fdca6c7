// Listing, creating, renaming, deleting and replacing the saved groups.

#include <algorithm>
#include <mutex>
#include <set>

#include "core/uuid.hpp"
#include "groups/accessors.hpp"
#include "groups/commands.hpp"
#include "groups/text_util.hpp"
#include "records/record.hpp"

namespace corvane::groups {

// A failed load returns before the restore is told, so this call does not use up the notice when
// the page gets no groups.
CommandResult get_groups(GroupsService& service) {
  auto text = load_groups(service);
  if (!text) return Err(text.error());
  // The page asks for the groups when it opens: a restore it has not heard of comes first.
  service.store().tell_untold_restore();
  return host::Value(std::move(*text));
}

CommandResult create_group(GroupsService& service, const records::CreateGroupPayload& payload) {
  // The lock covers loading, the name test and saving. Released in between, two calls could both
  // find the name free, or one save could overwrite the other's change.
  std::lock_guard lock(service.store().edit_lock());
  auto data = service.load_parsed();
  if (!data) return Err(data.error());
  const bool taken = std::any_of(data->groups.begin(), data->groups.end(),
                                 [&](const records::Group& g) { return g.name == payload.name; });
  if (taken) return Err("A group with this name already exists.");
  records::Group group{new_uuid_v4(), payload.name, {}, payload.is_favorite};
  // A copy goes into the list, because `data` is moved into the save while `group` is still needed
  // for the returned value.
  data->groups.push_back(group);
  if (auto st = service.store().save_groups_file(std::move(*data)); !st) return Err(st.error());
  return records::to_value(group);
}

// The name test skips the group's own id, so changing only the favorite flag under the same name
// succeeds. It runs before the lookup: an unknown id with a name already in use gives the name
// error, not "Group not found". Names are compared exactly, including case.
CommandResult update_group(GroupsService& service, const std::string& group_id,
                           const std::string& name, bool is_favorite) {
  std::lock_guard lock(service.store().edit_lock());
  auto data = service.load_parsed();
  if (!data) return Err(data.error());
  for (const auto& g : data->groups) {
    if (g.name == name && g.id != group_id) return Err("A group with this name already exists.");
  }
  auto it = std::find_if(data->groups.begin(), data->groups.end(),
                         [&](const records::Group& g) { return g.id == group_id; });
  if (it == data->groups.end()) return Err("Group not found");
  it->name = name;
  it->is_favorite = is_favorite;
  if (auto st = service.store().save_groups_file(std::move(*data)); !st) return Err(st.error());
  return host::Value(nullptr);
}

CommandResult delete_group(GroupsService& service, const std::string& group_id) {
  // Phase 1, without the edit lock: end the live sessions the group was the last to hold.
  auto before = service.load_parsed();
  // A failed load becomes an empty list, which skips phase 1; phase 2 loads again and reports the
  // error if it persists.
  const records::GroupsData seen = before ? std::move(*before) : records::GroupsData{};
  auto group = std::find_if(seen.groups.begin(), seen.groups.end(),
                            [&](const records::Group& g) { return g.id == group_id; });
  auto& live = service.live();
  if (group != seen.groups.end()) {
    if (live.forget_device) {
      for (const auto& device : group->devices) live.forget_device(device.id);
    }
    std::set<std::string> brokers;
    for (const auto& device : group->devices) {
      if (!brokers.insert(device.ip_address).second) continue;
      const bool still_used =
          std::any_of(seen.groups.begin(), seen.groups.end(), [&](const auto& g) {
            return g.id != group_id &&
                   std::any_of(g.devices.begin(), g.devices.end(),
                               [&](const auto& d) { return d.ip_address == device.ip_address; });
          });
      if (still_used) continue;
      say("[MQTT][DELETE_GROUP] Last devices on broker {} being removed, tearing down MQTT "
          "connection",
          device.ip_address);
      // The hooks are optional and may be empty, so each is tested before it is called.
      if (live.teardown_broker) {
        live.teardown_broker(device.ip_address, "last device group removed");
      }
      if (live.connection_task_exiting) live.connection_task_exiting(device.ip_address);
    }
  }
  // Phase 2: the file.
  std::lock_guard lock(service.store().edit_lock());
  // The list is loaded afresh because the one from phase 1 was read without the lock; saving that
  // one could undo an edit made in the meantime.
  auto data = service.load_parsed();
  if (!data) return Err(data.error());
  const auto removed = std::erase_if(data->groups, [&](const auto& g) { return g.id == group_id; });
  if (removed == 0) return Err("Group not found");
  if (auto st = service.store().save_groups_file(std::move(*data)); !st) return Err(st.error());
  return host::Value(nullptr);
}

// Replaces the whole list with the given one, without the duplicate name test of create_group and
// update_group. The lock keeps this write from landing between another command's load and save.
CommandResult save_groups(GroupsService& service, records::GroupsData groups_data) {
  std::lock_guard lock(service.store().edit_lock());
  if (auto st = service.store().save_groups_file(std::move(groups_data)); !st) {
    return Err(st.error());
  }
  return host::Value(nullptr);
}

}  // namespace corvane::groups
