#include "app/popup_registry.hpp"

#include <optional>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/dispatcher.hpp"
#include "core/panic.hpp"
#include "records/command_entries.hpp"
#include "records/record.hpp"
#include "sessions/device_connections.hpp"

namespace corvane::app {
namespace {

using nlohmann::json;

// The broker address of the first device with this id, walking groups and devices
// in stored order. An unreadable groups file counts as one without groups.
std::optional<std::string> broker_of_device(AppHandle& app, const std::string& device_id) {
  if (!app.services().load_groups) return std::nullopt;
  auto text = app.services().load_groups();
  if (!text) return std::nullopt;
  const json groups_data = json::parse(*text, nullptr, false);
  if (!groups_data.is_object()) return std::nullopt;
  const auto groups = groups_data.find("groups");
  if (groups == groups_data.end() || !groups->is_array()) return std::nullopt;
  for (const json& group : *groups) {
    const auto devices = group.find("devices");
    if (!group.is_object() || devices == group.end() || !devices->is_array()) continue;
    for (const json& device : *devices) {
      if (!device.is_object()) continue;
      const auto id = device.find("id");
      if (id == device.end() || !id->is_string() || id->get<std::string>() != device_id) continue;
      const auto ip = device.find("ip_address");
      if (ip == device.end() || !ip->is_string()) return std::nullopt;
      return ip->get<std::string>();
    }
  }
  return std::nullopt;
}

}  // namespace

void release_subscriptions(AppHandle& app, const std::string& owner,
                           const PopupRegistration& entry) {
  const auto connections = app.state().find<sessions::DeviceConnections>();
  if (!connections) return;
  const auto broker = broker_of_device(app, entry.device_id);
  if (!broker) return;
  const auto clients = connections->clients_by_broker.get(*broker);
  if (!clients) return;  // no session for that broker: the owner sets stay as they are

  std::vector<std::string> released;
  for (const std::string& topic : entry.topics) {
    const bool emptied = connections->topic_owners.update(
        sessions::TopicKey{entry.device_id, topic}, [&](std::set<std::string>& owners) {
          owners.erase(owner);
          return owners.empty();
        });
    if (emptied) released.push_back(topic);
  }
  for (const std::string& topic : released) {
    for (const auto& client : *clients) {
      if (client) (void)client->unsubscribe(topic);  // a client that has ended needs no unsubscribe
    }
  }
}

void start_release_popout_subscriptions(AppHandle& app, std::shared_ptr<PopupRegistry::Map> map,
                                        std::string label) {
  boost::asio::post(app.runtime().blocking_executor(),
                    [&app, map = std::move(map), label = std::move(label)] {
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
  for (const auto& [owner, entry] : map.snapshot()) {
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
    for (const std::string& label : app.windows().labels()) {
      if (is_popout_label(label)) app.windows().destroy(label);
    }
    return nullptr;
  });
}

}  // namespace corvane::app
