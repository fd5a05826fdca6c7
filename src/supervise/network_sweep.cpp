/*
 * A sweep gathers the devices of all saved groups, reduces them to distinct broker addresses and
 * gives each broker that needs work a reason. The reason picks the path: "explicitly_disconnected"
 * reconnects single devices over the session that is still alive, while any other reason tears the
 * broker's session down and starts a new one. Teardowns are awaited one by one; the new connects
 * and their watcher are handed to the background group, so the sweep returns before they end.
 */
#include "supervise/network_sweep.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/console_lines.hpp"
#include "core/logging.hpp"
#include "sessions/connect_device_broker.hpp"
#include "sessions/connect_tasks.hpp"
#include "sessions/connection_state.hpp"
#include "sessions/reconnect_commands.hpp"

namespace corvane::supervise {
namespace {

using boost::asio::awaitable;
using records::Device;

constexpr Clock::Duration k_progress_limit = std::chrono::seconds(30);
constexpr Clock::Duration k_pause_before_connects = std::chrono::milliseconds(300);
constexpr Clock::Duration k_sweep_abort_grace = std::chrono::milliseconds(500);
constexpr std::string_view k_route_changed = "network route changed";

// Tests from the gravest state to the mildest and answers the first that fits.
// "explicitly_disconnected" therefore implies that the client, the task and recent progress are
// all there, and an empty string means that nothing needs doing.
std::string broker_reason(sessions::MqttSessions& sessions, const std::string& key,
                          const std::vector<Device>& devices) {
  auto& connections = sessions.connections();
  const bool runtime = connections.clients_by_broker.get(key).has_value() &&
                       sessions.connection_tasks().has_task(key);
  if (!runtime) return "missing_runtime";
  const auto progress = sessions.connection_tasks().session_heartbeat(key);
  const auto now = sessions.clock().now();
  // A session without any heartbeat counts as stale. Progress exactly 30 s old still passes,
  // anything older does not.
  if (!progress || (now > *progress && now - *progress > k_progress_limit)) return "stale_progress";
  for (const Device& device : devices) {
    if (device.ip_address != key) continue;
    // A device without a link state is treated like one shown as disconnected.
    const auto link = connections.link_states.get(device.id);
    if (!link || !link->connected) return "explicitly_disconnected";
  }
  return {};  // healthy
}

// The broker's session ended and forgotten, each step done before the next: its clients
// asked to disconnect, its event loop dropped, its task woken, aborted and given the grace
// to end, its connect guard and tracking gone.
awaitable<void> tear_down_for_restart(sessions::MqttSessions& sessions, const std::string& key) {
  auto& connections = sessions.connections();
  // The clients leave the table before the first disconnect is awaited, so nobody can look them up
  // there while they are closing.
  if (auto clients = connections.clients_by_broker.remove(key)) {
    for (const auto& client : *clients) {
      if (client) (void)co_await client->disconnect();
    }
  }
  {
    // This map is changed under the connections lock, which is held just for the erase and not
    // during the waits that follow.
    auto lock = co_await connections.connections_lock.lock();
    connections.event_loops.erase(key);
  }
  if (auto notifier = connections.session_notifiers.remove(key); notifier && *notifier) {
    (*notifier)->notify_one();
  }
  // Taking the task out of the registry makes this coroutine its owner, so it can be aborted and
  // awaited for up to 500 ms.
  if (auto task = sessions.connection_tasks().take_task(key)) {
    co_await sessions::abort_and_wait(sessions.clock(), std::move(*task), k_sweep_abort_grace);
  }
  // Cleared only after the wait for the old task, and before the caller starts the new connect.
  sessions.tables().connecting_ips.remove(key);
  sessions.connection_tasks().on_connection_task_exiting(key);
}

}  // namespace

// `background` is held by reference and used after several suspensions, so it has to outlive the
// sweep.
awaitable<void> network_monitor_sweep(std::shared_ptr<sessions::MqttSessions> sessions,
                                      ReconnectScope scope, TaskGroup& background) {
  const sessions::SharedSavedGroups groups = co_await sessions->load_groups();
  std::vector<Device> devices;
  for (const auto& group : groups->groups())
    for (const auto& device : group->devices) devices.push_back(device);
  if (devices.empty()) co_return;

  std::vector<std::string> brokers;
  for (const Device& device : devices) {
    // Devices may share a broker; each address is kept once, in the order of its first device.
    if (std::find(brokers.begin(), brokers.end(), device.ip_address) == brokers.end())
      brokers.push_back(device.ip_address);
  }
  std::map<std::string, std::string> reasons;
  for (const std::string& key : brokers) {
    if (scope == ReconnectScope::all) {
      // With All the health test is skipped, so "explicitly_disconnected" can't occur and the
      // single-device loop below passes over every device.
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
    // Only the disconnected devices of such a broker are handled: if one of two is connected, it
    // keeps its link and its values. The state is read afresh because the connects of earlier
    // devices were awaited in between.
    const auto link = connections.link_states.get(device.id);
    if (link && link->connected) continue;
    // What was recorded about the device goes before the connect, so that nothing of the old link
    // remains to be mistaken for the new one.
    sessions::clear_device_metadata_values(connections.values, {device.id});
    connections.link_states.remove(device.id);
    connections.reported_connection_states.remove(device.id);
    // Awaited one device at a time. A failure is logged and the next device still gets its turn.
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
    sessions::clear_device_metadata_values(connections.values, {device.id});
    // try_emplace keeps the first device of each address, and that device alone starts the
    // broker's new connect.
    primaries.try_emplace(device.ip_address, device);
  }
  // One restart of a broker at a time: one that the stall detector or an earlier sweep
  // is restarting is left to it. The flag stays set from the teardown until the new
  // connect has ended.
  auto& tasks = sessions->connection_tasks();
  const auto& invalidate = sessions->hooks().invalidate_auth_transport;
  std::set<std::string> restarted;
  for (const std::string& key : restart) {
    // Done ahead of the pending test, so it also reaches brokers whose restart is left to someone
    // else. The hook may be unset.
    if (invalidate) invalidate(key, std::string(k_route_changed));
    if (tasks.is_restart_pending(key)) {
      say("[NETWORK_MONITOR] Broker {} already reconnecting", key);
      continue;
    }
    tasks.mark_restart_pending(key);
    restarted.insert(key);
    co_await tear_down_for_restart(*sessions, key);
    // Marked once more so that the flag is sure to stand after the teardown, whatever its last
    // steps did to it.
    tasks.mark_restart_pending(key);
  }
  // Runs for the brokers torn down in this sweep; those skipped as already pending keep their
  // device states.
  for (const Device& device : devices) {
    if (!restarted.contains(device.ip_address)) continue;
    if (sessions::has_usable_credentials(*sessions, device))
      sessions::mark_broker_disconnected(connections, device.id);
  }
  co_await sessions->clock().sleep_for(k_pause_before_connects);

  // The watcher gets every device of the restarted brokers, although just one per broker starts a
  // connect.
  std::vector<Device> watch;
  for (const Device& device : devices)
    if (restarted.contains(device.ip_address)) watch.push_back(device);
  for (const auto& [key, device] : primaries) {
    if (!restarted.contains(key)) continue;
    // The captures are copies and a shared pointer, because the task goes on after the sweep and
    // its local maps are gone.
    background.spawn(sessions->executor(), [sessions, device = device, key = key] {
      return sessions::connect_device_task_for_sweep(sessions, device, key);
    });
  }
  background.spawn(sessions->executor(), [sessions, watch = std::move(watch)]() mutable {
    return sessions::reconnect_watcher(sessions, std::move(watch));
  });
}

}  // namespace corvane::supervise
