#include "app/popup_registry.hpp"

#include <optional>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/device_connections.hpp"
#include "app/dispatcher.hpp"
#include "core/panic.hpp"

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
  const auto connections = app.state().find<DeviceConnections>();
  if (!connections) return;
  const auto broker = broker_of_device(app, entry.device_id);
  if (!broker) return;
  const auto clients = connections->clients_by_broker.get(*broker);
  if (!clients) return;  // no session for that broker: the owner sets stay as they are

  std::vector<std::string> released;
  for (const std::string& topic : entry.topics) {
    const bool emptied = connections->topic_owners.update(TopicKey{entry.device_id, topic},
                                                          [&](std::set<std::string>& owners) {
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

void register_popup_commands(Dispatcher& dispatcher) {
  dispatcher.add_blocking("register_popup_owner", [](CommandCall& call) -> CommandOutcome {
    if (auto map = registry_map(call.app)) {
      map->insert(call.args.text("owner"),
                  PopupRegistration{call.args.text("deviceId"), call.args.text_list("topics")});
    }
    return json(nullptr);
  });

  dispatcher.add_blocking("list_popouts", [](CommandCall& call) -> CommandOutcome {
    json list = json::array();
    if (auto map = registry_map(call.app)) {
      for (const auto& [owner, entry] : map->snapshot()) {
        list.push_back(
            json{{"owner", owner}, {"device_id", entry.device_id}, {"topics", entry.topics}});
      }
    }
    return list;
  });

  dispatcher.add_blocking("force_close_widget_popout", [](CommandCall& call) -> CommandOutcome {
    const std::string label = call.args.text("label");
    if (auto map = registry_map(call.app)) remove_and_release(call.app, *map, label);
    if (call.app.windows().exists(label)) {
      call.app.windows().request_close(label);
      call.app.windows().destroy(label);
    }
    return json(nullptr);
  });

  dispatcher.add_blocking("close_all_popouts", [](CommandCall& call) -> CommandOutcome {
    if (auto map = registry_map(call.app)) close_all(call.app, *map);
    return json(nullptr);
  });

  dispatcher.add_blocking("close_all_widget_popouts_force",
                          [](CommandCall& call) -> CommandOutcome {
                            if (auto map = registry_map(call.app)) close_all(call.app, *map);
                            for (const std::string& label : call.app.windows().labels()) {
                              if (is_popout_label(label)) call.app.windows().destroy(label);
                            }
                            return json(nullptr);
                          });
}

}  // namespace corvane::app
