/*
 * Connects saved units one at a time or in bulk, and reports the bulk runs to the page as JSON
 * events. Both bulk operations load the saved groups, drop devices that cannot or must not be
 * dialled, spawn one connect task for each distinct address and join them before the closing
 * event. The restart first empties the tables the old sessions live in, since a leftover entry
 * could clash with the connects that follow. The watcher settles the devices of a sweep that are
 * still not connected after its delay.
 */
#include "sessions/connect_tasks.hpp"

#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "core/console_lines.hpp"
#include "core/task.hpp"
#include "sessions/connect_device_broker.hpp"
#include "sessions/connection_state.hpp"
#include "sessions/mqtt_sessions.hpp"
#include "sessions/session_handlers.hpp"

namespace corvane::sessions {
namespace {

using boost::asio::awaitable;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto k_restart_pause = 300ms;
constexpr auto k_watcher_delay = 20s;
constexpr std::string_view k_default_otg_address = "192.168.7.2";

// Event objects are written with their keys in ascending order (nlohmann::json sorts).
void emit_json(MqttSessions& sessions, std::string_view name, const json& payload) {
  (void)sessions.events().emit(name, host::Value(payload.dump()));
}

// Every saved device, in the order of the groups and their devices; they live as long as
// the groups do. Only those a task is started for are copied.
std::vector<const records::Device*> all_devices(const records::SavedGroups& groups) {
  // The pointers lead into the groups' own device lists, so a caller must hold the loaded groups
  // for as long as it uses them.
  std::vector<const records::Device*> devices;
  for (const auto& group : groups.groups()) {
    for (const auto& device : group->devices) devices.push_back(&device);
  }
  return devices;
}

}  // namespace

std::string otg_address(MqttSessions& sessions) {
  // A set hook decides alone: its answer is returned as it is, and the default serves only where
  // no hook is installed.
  if (const auto& otg = sessions.hooks().otg_device_ip) return otg();
  return std::string(k_default_otg_address);
}

awaitable<Status> connect_and_report_task(std::shared_ptr<MqttSessions> sessions,
                                          records::Device device) {
  std::string broker = device.ip_address;
  Status done = co_await connect_device_broker(sessions, device, std::move(broker));
  if (done) {
    // A started session task, not yet a connected unit.
    emit_json(*sessions, "mqtt_connection_success",
              {{"deviceId", device.id}, {"deviceName", device.name}, {"status", "started"}});
  } else {
    emit_json(*sessions, "mqtt_connection_error",
              {{"deviceId", device.id}, {"deviceName", device.name}, {"error", done.error()}});
  }
  co_return done;
}

awaitable<Status> connect_device_task(std::shared_ptr<MqttSessions> sessions,
                                      records::Device device) {
  // The address is copied out before `device` is moved. Read inside the call, it could come from
  // an already emptied device, as the order in which arguments are evaluated is not fixed.
  std::string broker = device.ip_address;
  co_return co_await connect_device_broker(std::move(sessions), std::move(device),
                                           std::move(broker));
}

// `sessions` is copied into the connect, not moved, because the flag is cleared through it
// afterwards; the key comes separately since `device` is given away.
awaitable<void> connect_device_task_for_sweep(std::shared_ptr<MqttSessions> sessions,
                                              records::Device device, std::string broker_key) {
  (void)co_await connect_device_task(sessions, std::move(device));
  sessions->connection_tasks().clear_restart_pending(broker_key);
}

awaitable<void> reconnect_watcher(std::shared_ptr<MqttSessions> sessions,
                                  std::vector<records::Device> devices) {
  co_await sessions->clock().sleep_for(k_watcher_delay);
  DeviceConnections& connections = sessions->connections();
  for (const records::Device& device : devices) {
    // A device without a link state counts as not connected, just like one whose state says so.
    const auto state = connections.link_states.get(device.id);
    if (state && state->connected) continue;
    set_connection_state(connections, sessions->events(), device.id, device.name, false,
                         "Reconnect did not complete");
    // Runs even where the call above changed nothing because the device was already marked
    // disconnected; in that case no event went out.
    co_await on_session_disconnected(*sessions, device.id);
  }
}

awaitable<Status> connect_all_devices(std::shared_ptr<MqttSessions> sessions) {
  GroupsLoad load = co_await sessions->load_groups_checked();
  auto groups = groups_or_load_error(std::move(load));
  if (!groups) co_return Err(std::string("Failed to load groups"));
  const std::vector<const records::Device*> devices = all_devices(**groups);
  // Counts every saved device, also those skipped below. With five saved, one lacking credentials,
  // one at the OTG address and two sharing an address, the total is 5 and two tasks start.
  const std::size_t total = devices.size();
  emit_json(*sessions, "mqtt_connection_start", {{"totalDevices", total}});
  const std::string otg = otg_address(*sessions);
  std::set<std::string> claimed;
  std::vector<Task<Status>> tasks;
  for (const records::Device* saved : devices) {
    const records::Device& device = *saved;
    if (!has_usable_credentials(*sessions, device)) {
      say("[MQTT] Skipping connection for device '{}' ({}): missing credentials", device.name,
          device.id);
      continue;
    }
    if (device.ip_address == otg) {
      say("[MQTT] Skipping auto-connection for OTG device '{}' ({}): requires manual sign-in "
          "each session",
          device.name, device.id);
      continue;
    }
    // The address is claimed only after both checks, so a device without credentials does not take
    // it from a sibling that has them. Later devices at a claimed address get neither a task nor
    // an event here.
    if (!claimed.insert(device.ip_address).second) continue;
    tasks.push_back(spawn(sessions->executor(), [sessions, device]() -> awaitable<Status> {
      co_return co_await connect_and_report_task(sessions, device);
    }));
  }
  // All tasks are spawned before the first join, so a slow unit does not delay the start of the
  // others. The outcomes are dropped because each task has already emitted its own.
  for (const auto& task : tasks) (void)co_await task.join();
  emit_json(*sessions, "mqtt_connection_complete", {{"totalDevices", total}});
  co_return Status{};
}

// Loads and selects before it touches a session, so a failed load leaves the running connections
// as they were.
awaitable<Result<std::string>> restart_all_connections(std::shared_ptr<MqttSessions> sessions) {
  GroupsLoad load = co_await sessions->load_groups_checked();
  auto groups = groups_or_load_error(std::move(load));
  if (!groups) co_return Err(std::string("Failed to load groups"));
  const std::string otg = otg_address(*sessions);
  std::vector<records::Device> devices;
  for (const records::Device* device : all_devices(**groups)) {
    if (has_usable_credentials(*sessions, *device) && device->ip_address != otg) {
      devices.push_back(*device);
    }
  }
  // Unlike in `connect_all_devices`, the total covers only the devices that passed the filter.
  const std::size_t total = devices.size();
  emit_json(*sessions, "reconnect_progress", {{"phase", "restarting"}, {"total", total}});
  emit_json(*sessions, "mqtt_connection_start", {{"totalDevices", total}});

  DeviceConnections& connections = sessions->connections();
  const SessionHooks& hooks = sessions->hooks();
  // Every session, also one without a client that waits out its back-off: left running,
  // it would dial its broker beside the session the restart starts.
  std::set<std::string> brokers;
  // Keys from both tables go into one set, so a broker found in both is torn down once. Working
  // from the gathered keys also lets the loop below remove entries freely.
  for (const auto& [key, clients] : connections.clients_by_broker.snapshot()) brokers.insert(key);
  for (const auto& [key, notifier] : connections.session_notifiers.snapshot()) brokers.insert(key);
  std::size_t torn_down = 0;  // live connections, whose brokers are given time to see the end
  for (const std::string& key : brokers) {
    if (hooks.invalidate_auth_transport) {
      hooks.invalidate_auth_transport(key, "all broker connections restarted");
    }
    // The clients leave the table before the first wait, so nobody can pick up one that is being
    // disconnected. The count goes up once per broker, however many clients it had.
    if (auto removed = connections.clients_by_broker.remove(key)) {
      ++torn_down;
      for (const auto& client : *removed) {
        if (client) (void)co_await client->disconnect();
      }
    }
    if (auto notifier = connections.session_notifiers.remove(key); notifier && *notifier) {
      (*notifier)->notify_one();
    }
    (void)sessions->connection_tasks().remove_and_abort(key);
    // A connect guard left from the old session would make the new connect look like a duplicate
    // and be skipped.
    sessions->tables().connecting_ips.remove(key);
    sessions->connection_tasks().forget_supervision(key);
  }
  // Catches clients that were registered while the loop was waiting for a disconnect.
  connections.clients_by_broker.clear();
  {
    // `tear_down_broker_session` changes the event loops under this same lock.
    auto guard = co_await connections.connections_lock.lock();
    connections.event_loops.clear();
  }
  connections.link_states.clear();
  for (const records::Device& device : devices) {
    // The event is sent directly, with a fresh seq and no new link state, so the table stays empty
    // until the new sessions report.
    connections.reported_connection_states.remove(device.id);
    emit_connection_event(
        sessions->events(),
        ConnectionEvent{device.id, device.name, false, std::string("Broker connection restarting"),
                        connections.next_connection_seq()},
        "device_disconnected");
  }
  if (torn_down > 0) co_await sessions->clock().sleep_for(k_restart_pause);

  std::set<std::string> claimed;
  std::vector<Task<Status>> tasks;
  for (const records::Device& device : devices) {
    if (!claimed.insert(device.ip_address).second) continue;
    tasks.push_back(spawn(sessions->executor(), [sessions, device]() -> awaitable<Status> {
      co_return co_await connect_and_report_task(sessions, device);
    }));
  }
  std::size_t started = 0;
  std::size_t failed = 0;
  for (const auto& task : tasks) {
    // Two layers of failure: the outer one is a task that broke off, the inner one the status its
    // connect returned. Both count as failed.
    auto outcome = co_await task.join();
    if (!outcome) {
      std::fprintf(stderr, "[RESTART_ALL] Task panicked: %s\n", outcome.error().c_str());
      ++failed;
    } else if (*outcome) {
      ++started;
    } else {
      ++failed;
    }
  }
  // Succeeded and failed count addresses, the total counts devices. Four devices at three
  // addresses with one failing connect give total 4, succeeded 2, failed 1.
  emit_json(*sessions, "reconnect_progress",
            {{"failed", failed}, {"phase", "complete"}, {"succeeded", started}, {"total", total}});
  emit_json(*sessions, "mqtt_connection_complete", {{"totalDevices", total}});
  co_return json{{"failed", failed}, {"restarted", started}, {"total", total}}.dump();
}

}  // namespace corvane::sessions
