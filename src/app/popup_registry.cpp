/*
 * Serves the pop-out commands and gives back a pop-out's topic subscriptions when it closes.
 * Commands and the task for a destroyed window both take the entry out of the shared map first and
 * release only what they took, so whichever comes first does the work and the other finds nothing.
 * The release needs the broker's address, which is read from the stored groups each time.
 */
#include "app/popup_registry.hpp"

#include <optional>

#include <boost/asio/post.hpp>

#include "app/app_handle.hpp"
#include "app/dispatcher.hpp"
#include "core/panic.hpp"
#include "records/command_entries.hpp"
#include "records/devices.hpp"
#include "records/record.hpp"
#include "sessions/sessions_area.hpp"

namespace corvane::app {
namespace {

struct DeviceBroker {
  std::string address;
  std::vector<std::string> sibling_ids;  // other devices saved with the same address
};

// The broker address of the first device with this id, walking groups and devices
// in stored order, and the other devices at that address. An unreadable groups file
// counts as one without groups.
std::optional<DeviceBroker> broker_of_device(AppHandle& app, const std::string& device_id) {
  if (!app.services().load_groups) return std::nullopt;
  auto text = app.services().load_groups();
  if (!text) return std::nullopt;
  auto groups = records::from_text<records::GroupsData>(*text);
  if (!groups) return std::nullopt;
  std::optional<DeviceBroker> found;
  for (const auto& group : groups->groups) {
    for (const auto& device : group.devices) {
      // With a duplicated id the first device in stored order decides the address.
      if (device.id == device_id && !found) found = DeviceBroker{device.ip_address, {}};
    }
  }
  if (!found) return std::nullopt;
  // A second pass is needed because siblings may be stored before the device itself. With a and b
  // at address X and c at Y, asking for a gives X and the sibling b.
  for (const auto& group : groups->groups) {
    for (const auto& device : group.devices) {
      if (device.ip_address == found->address && device.id != device_id)
        found->sibling_ids.push_back(device.id);
    }
  }
  return found;
}

}  // namespace

void release_subscriptions(AppHandle& app, const std::string& owner,
                           const PopupRegistration& entry) {
  const auto broker = broker_of_device(app, entry.device_id);
  // A device no longer in the groups has no known broker, so nothing is released for it.
  if (!broker) return;
  sessions::release_popout_topics(app, broker->address, entry.device_id, entry.topics, owner,
                                  broker->sibling_ids);
}

void start_release_popout_subscriptions(AppHandle& app, std::shared_ptr<PopupRegistry::Map> map,
                                        std::string label) {
  // Runs on the blocking pool because the release reads the groups file. The task owns the map and
  // label but only refers to `app`, which must outlive it.
  boost::asio::post(app.runtime().blocking_executor(),
                    [&app, map = std::move(map), label = std::move(label)] {
                      // A failure is logged here, so that it does not escape into the pool's
                      // thread.
                      try {
                        auto entry = map->remove(label);
                        if (!entry) return;
                        release_subscriptions(app, label, *entry);
                      } catch (const std::exception& e) {
                        log_panic(std::string("releasing pop-out subscriptions: ") + e.what());
                      }
                    });
}

namespace {

// Null when no registry is managed; the commands then still answer, as if no pop-out were
// registered.
std::shared_ptr<PopupRegistry::Map> registry_map(AppHandle& app) {
  const auto registry = app.state().find<PopupRegistry>();
  return registry ? registry->map() : nullptr;
}

// Removes the owner's entry and gives its topics back at once: the window's own
// release task will find no entry any more.
void remove_and_release(AppHandle& app, PopupRegistry::Map& map, const std::string& owner) {
  if (auto entry = map.remove(owner)) release_subscriptions(app, owner, *entry);
}

void close_all(AppHandle& app, PopupRegistry::Map& map) {
  // Walks a copy, so removing entries inside the loop does not disturb it.
  for (const auto& [owner, entry] : map.snapshot()) {
    // The window is only asked to close, but its topics are released without waiting for that.
    if (app.windows().exists(owner)) app.windows().request_close(owner);
    remove_and_release(app, map, owner);
  }
}

}  // namespace

void register_popup_commands(AppHandle& app, host::CommandRegistry& registry) {
  registry.add_blocking("register_popup_owner", [&app](CommandCall& call) -> CommandOutcome {
    if (auto map = registry_map(app)) {
      map->insert(call.args.text("owner"),
                  PopupRegistration{call.args.text("deviceId"), call.args.text_list("topics")});
    }
    return nullptr;
  });

  // Answers an empty list, not null, when there is no registry. The strings are moved out of the
  // snapshot, which leaves the registry's own entries whole.
  registry.add_blocking("list_popouts", [&app](CommandCall&) -> CommandOutcome {
    std::vector<records::PopupRegistration> list;
    if (auto map = registry_map(app)) {
      for (auto& [owner, entry] : map->snapshot()) {
        list.push_back({owner, std::move(entry.device_id), std::move(entry.topics)});
      }
    }
    return records::to_value(list);
  });

  registry.add_blocking("force_close_widget_popout", [&app](CommandCall& call) -> CommandOutcome {
    const std::string label = call.args.text("label");
    // Comes before the window check, so an entry whose window is already gone is released too.
    if (auto map = registry_map(app)) remove_and_release(app, *map, label);
    if (app.windows().exists(label)) {
      app.windows().request_close(label);
      app.windows().destroy(label);
    }
    return nullptr;
  });

  registry.add_blocking("close_all_popouts", [&app](CommandCall&) -> CommandOutcome {
    if (auto map = registry_map(app)) close_all(app, *map);
    return nullptr;
  });

  registry.add_blocking("close_all_widget_popouts_force", [&app](CommandCall&) -> CommandOutcome {
    if (auto map = registry_map(app)) close_all(app, *map);
    // The registry pass reaches registered owners only; this one goes by label and also destroys
    // pop-out windows that never registered or have not yet closed.
    for (const std::string& label : app.windows().labels()) {
      if (is_popout_label(label)) app.windows().destroy(label);
    }
    return nullptr;
  });
}

}  // namespace corvane::app
