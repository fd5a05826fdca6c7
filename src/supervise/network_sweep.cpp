#include "supervise/network_sweep.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/console_lines.hpp"
#include "core/logging.hpp"
#include "sessions/connect_device_broker.hpp"
#include "sessions/connection_state.hpp"

namespace corvane::supervise {
namespace {

using boost::asio::awaitable;
using records::Device;

constexpr Clock::Duration k_progress_limit = std::chrono::seconds(30);
constexpr Clock::Duration k_pause_before_connects = std::chrono::milliseconds(300);
constexpr Clock::Duration k_watch_delay = std::chrono::seconds(20);
constexpr std::string_view k_route_changed = "network route changed";
constexpr const char* k_metadata_topics[] = {"ui/login", "Corvane/IP", "Corvane/version/app",
                                             "Corvane/version/app/appID"};

void clear_device_metadata_values(sessions::DeviceConnections& connections, const std::string& id) {
  for (const char* topic : k_metadata_topics)
    connections.values.forget_topic_value(sessions::TopicKey{id, topic});
}

std::string broker_reason(sessions::MqttSessions& sessions, const std::string& key,
                          const std::vector<Device>& devices) {
  auto& connections = sessions.connections();
  const bool runtime = connections.clients_by_broker.get(key).has_value() &&
                       sessions.connection_tasks().has_task(key);
  if (!runtime) return "missing_runtime";
  const auto progress = sessions.connection_tasks().session_heartbeat(key);
  const auto now = sessions.clock().now();
  if (!progress || (now > *progress && now - *progress > k_progress_limit)) return "stale_progress";
  for (const Device& device : devices) {
    if (device.ip_address != key) continue;
    const auto link = connections.link_states.get(device.id);
    if (!link || !link->connected) return "explicitly_disconnected";
  }
  return {};  // healthy
}

// After 20 s, every listed device that did not come back is marked disconnected.
awaitable<void> reconnect_watcher(std::shared_ptr<sessions::MqttSessions> sessions,
                                  std::vector<Device> devices) {
  co_await sessions->clock().sleep_for(k_watch_delay);
  for (const Device& device : devices) {
    const auto link = sessions->connections().link_states.get(device.id);
    if (link && link->connected) continue;
    sessions::set_connection_state(sessions->connections(), sessions->events(), device.id,
                                   device.name, false, "Reconnect did not complete");
  }
}

}  // namespace

awaitable<void> network_monitor_sweep(std::shared_ptr<sessions::MqttSessions> sessions,
                                      ReconnectScope scope, TaskGroup& background) {
  const records::GroupsData groups = co_await sessions->load_groups();
  std::vector<Device> devices;
  for (const auto& group : groups.groups)
    for (const auto& device : group.devices) devices.push_back(device);
  if (devices.empty()) co_return;

  std::vector<std::string> brokers;
  for (const Device& device : devices) {
    if (std::find(brokers.begin(), brokers.end(), device.ip_address) == brokers.end())
      brokers.push_back(device.ip_address);
  }
  std::map<std::string, std::string> reasons;
  for (const std::string& key : brokers) {
    if (scope == ReconnectScope::all) {
      reasons[key] = "network_change";
    } else if (auto reason = broker_reason(*sessions, key, devices); !reason.empty()) {
      reasons[key] = reason;
    }
  }
  if (reasons.empty()) {
    say("[NETWORK_MONITOR] Sweep: all {} broker(s) healthy, nothing to reconnect", brokers.size());
    co_return;
  }
  auto& connections = sessions->connections();

  for (const Device& device : devices) {
    const auto reason = reasons.find(device.ip_address);
    if (reason == reasons.end() || reason->second != "explicitly_disconnected") continue;
    const auto link = connections.link_states.get(device.id);
    if (link && link->connected) continue;
    clear_device_metadata_values(connections, device.id);
    connections.link_states.remove(device.id);
    connections.reported_connection_states.remove(device.id);
    const Status done =
        co_await sessions::connect_device_broker(sessions, device, device.ip_address);
    if (!done)
      log::warn(log::target::app, "Stale-only revalidation failed for device {} on {}: {}",
                device.id, device.ip_address, done.error());
  }

  std::set<std::string> restart;
  for (const auto& [key, reason] : reasons)
    if (reason != "explicitly_disconnected") restart.insert(key);
  if (restart.empty()) co_return;

  std::map<std::string, Device> primaries;
  for (const Device& device : devices) {
    if (!restart.contains(device.ip_address)) continue;
    clear_device_metadata_values(connections, device.id);
    primaries.try_emplace(device.ip_address, device);
  }
  // A broker whose connect is still under way is left to it.
  std::set<std::string> restarted;
  for (const std::string& key : restart) {
    if (sessions->tables().connecting_ips.get(key)) {
      say("[NETWORK_MONITOR] Broker {} already reconnecting", key);
      continue;
    }
    sessions::teardown_broker_connection(sessions, key, std::string(k_route_changed));
    restarted.insert(key);
  }
  const auto& has_credentials = sessions->hooks().has_credentials;
  for (const Device& device : devices) {
    if (!restarted.contains(device.ip_address)) continue;
    if (!has_credentials || has_credentials(device))
      sessions::mark_broker_disconnected(connections, device.id);
  }
  co_await sessions->clock().sleep_for(k_pause_before_connects);

  std::vector<Device> watch;
  for (const Device& device : devices)
    if (restarted.contains(device.ip_address)) watch.push_back(device);
  for (const auto& [key, device] : primaries) {
    if (!restarted.contains(key)) continue;
    background.spawn(sessions->executor(), [sessions, device]() -> awaitable<void> {
      (void)co_await sessions::connect_device_broker(sessions, device, device.ip_address);
    });
  }
  background.spawn(sessions->executor(), [sessions, watch = std::move(watch)]() mutable {
    return reconnect_watcher(sessions, std::move(watch));
  });
}

}  // namespace corvane::supervise
