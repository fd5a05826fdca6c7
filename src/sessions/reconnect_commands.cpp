/*
 * Reconnects devices on request, either one by id or all those whose broker session is missing,
 * stalled or partly dropped. Both paths forget cached metadata and link state first, then either
 * tear the broker session down or renew topics on the running one, and finally hand the device to
 * `connect_device_task`. The bulk path first gives each broker a reason, and that reason steers
 * the later steps: which devices are targeted, whether the session is torn down and how many
 * connect tasks start. Progress events mark the start and end of a bulk run that has targets.
 */
#include "sessions/reconnect_commands.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "core/console_lines.hpp"
#include "core/logging.hpp"
#include "core/task.hpp"
#include "sessions/connect_device_broker.hpp"
#include "sessions/connect_tasks.hpp"
#include "sessions/connection_state.hpp"
#include "sessions/mqtt_sessions.hpp"
#include "sessions/session_topics.hpp"

namespace corvane::sessions {
namespace {

using boost::asio::awaitable;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto k_teardown_pause = 300ms;
constexpr auto k_resubscribe_pause = 50ms;
// A heartbeat exactly this old still counts as fresh; only an older one is stale.
constexpr auto k_stale_heartbeat = 30s;
// Renewed on a shared broker, in this order.
constexpr std::array<std::string_view, 5> k_shared_refresh_topics = {
    k_topic_version, k_topic_app_id, k_topic_login, k_topic_nickname, k_topic_ip};

// The unit sends its metadata anew to the running session; the device's own topics are
// subscribed again beside it. Refused requests are dropped.
awaitable<void> renew_on_shared_broker(MqttSessions& sessions,
                                       const DeviceConnections::ClientList& clients,
                                       const std::string& device_id,
                                       const std::vector<std::string>& topics) {
  DeviceConnections& connections = sessions.connections();
  const std::vector<std::string> refreshed(k_shared_refresh_topics.begin(),
                                           k_shared_refresh_topics.end());
  for (const auto& client : clients) {
    // The list may hold empty entries, which are skipped.
    if (!client) continue;
    (void)co_await client->unsubscribe_all(refreshed);
    // Leaves a gap between dropping and renewing the subscriptions; the wait uses the sessions'
    // clock.
    co_await sessions.clock().sleep_for(k_resubscribe_pause);
    (void)co_await client->subscribe_all(refreshed);
    // The topics are marked active before the subscribe request goes out, and stay so even if it
    // is refused.
    for (const std::string& topic : topics) connections.active_topics.insert({device_id, topic});
    (void)co_await client->subscribe_all(topics);
  }
}

bool link_connected(DeviceConnections& connections, const std::string& device_id) {
  const auto state = connections.link_states.get(device_id);
  // A device without a recorded state counts as not connected.
  return state && state->connected;
}

// The device waits for its broker's new or refreshed session: it no longer reads
// connected.
void forget_link_state(DeviceConnections& connections, const std::string& device_id) {
  connections.link_states.remove(device_id);
  connections.reported_connection_states.remove(device_id);
}

}  // namespace

void clear_device_metadata_values(TopicValues& values, const std::vector<std::string>& device_ids) {
  for (const std::string& id : device_ids) {
    for (auto topic : {k_topic_login, k_topic_ip, k_topic_version, k_topic_app_id}) {
      (void)values.forget_topic_value({id, std::string(topic)});
    }
  }
}

// Works in a fixed order: check the device and its credentials, forget what is cached, renew or
// tear down the session, then connect. The two early errors return before any state has changed.
// Groups that cannot be loaded read as empty, so that case also ends in "not found".
awaitable<Status> reconnect_device(std::shared_ptr<MqttSessions> sessions, std::string device_id) {
  const SharedSavedGroups groups = co_await sessions->load_groups();
  const records::Device* found = groups->find_device(device_id);
  if (found == nullptr) co_return Err("Device " + device_id + " not found");
  const records::Device device = *found;
  if (!has_usable_credentials(*sessions, device)) {
    co_return Err(std::string("Device is missing credentials"));
  }
  const std::string& broker = device.ip_address;
  const SessionHooks& hooks = sessions->hooks();
  if (hooks.invalidate_auth_transport) {
    hooks.invalidate_auth_transport(broker, "single-device reconnect");
  }
  DeviceConnections& connections = sessions->connections();
  // Covers every device saved at this address, not just the requested one.
  clear_device_metadata_values(sessions->values(), ids_at(*groups, broker));
  // Collected before any teardown, so the same list can be queued and marked active again
  // afterwards.
  const std::vector<std::string> topics = register_device_topics(connections, device.id);
  (void)set_connection_state(connections, sessions->events(), device.id, device.name, false,
                             "Manual reconnect requested");
  connections.pulse_last_seen.remove(device.id);
  connections.ping_failure_counts.remove(device.id);

  // Another saved device at this address means the session is shared and must not be torn down. If
  // no clients exist for the broker, there is nothing to renew and the connect below does the
  // work.
  if (!sibling_ids(*groups, device).empty()) {
    if (auto clients = connections.clients_by_broker.get(broker)) {
      co_await renew_on_shared_broker(*sessions, *clients, device.id, topics);
    }
  } else {
    if (sessions->connection_tasks().has_task(broker)) {
      say("[RECONNECT] Aborting old MQTT task for broker {}", broker);
    }
    co_await tear_down_broker_session(connections, broker);
    co_await sessions->clock().sleep_for(k_teardown_pause);
  }
  if (!topics.empty()) {
    // Adds to whatever is already queued for the device instead of replacing it.
    connections.queued_subscriptions.upsert(device.id, [&](std::set<std::string>& queued) {
      queued.insert(topics.begin(), topics.end());
    });
    for (const std::string& topic : topics) connections.active_topics.insert({device.id, topic});
    say("[RECONNECT] Preserved {} dynamic topics for {}", topics.size(), device.id);
  }
  co_return co_await connect_device_task(sessions, device);
}

// Runs in phases: collect candidates, give each broker a reason, target devices, tear down or
// renew, connect, then count. Later phases read the reasons map, so it must be complete before
// targeting starts.
awaitable<Result<std::string>> reconnect_failed_devices(std::shared_ptr<MqttSessions> sessions) {
  GroupsLoad load = co_await sessions->load_groups_checked();
  auto loaded = groups_or_load_error(std::move(load));
  if (!loaded) co_return Err(std::string("Failed to load groups"));
  // Refers into `loaded`, which lives in the coroutine frame and so stays valid across the awaits
  // below.
  const records::SavedGroups& groups = **loaded;
  DeviceConnections& connections = sessions->connections();
  ConnectionTaskRegistry& registry = sessions->connection_tasks();
  const std::string otg = otg_address(*sessions);

  std::vector<records::Device> candidates;
  for (const auto& group : groups.groups()) {
    for (const auto& device : group->devices) {
      // Devices left out here can neither cause a broker to be chosen nor be targeted.
      if (device.ip_address != otg && has_usable_credentials(*sessions, device)) {
        candidates.push_back(device);
      }
    }
  }
  // Broker address -> why it is chosen; std::map keeps the addresses in byte order.
  std::map<std::string, std::string> reasons;
  const Clock::TimePoint now = sessions->clock().now();
  for (const records::Device& candidate : candidates) {
    const std::string& broker = candidate.ip_address;
    // The verdict is per broker, so further devices at a chosen address need no second check.
    if (reasons.contains(broker)) continue;
    const bool device_down =
        std::any_of(candidates.begin(), candidates.end(), [&](const records::Device& d) {
          return d.ip_address == broker && !link_connected(connections, d.id);
        });
    // A session counts as present only with both a client entry and a task; either one alone is
    // treated as missing.
    const bool runtime =
        connections.clients_by_broker.contains(broker) && registry.has_task(broker);
    const auto heartbeat = registry.session_heartbeat(broker);
    // No heartbeat at all counts as stale. The first comparison keeps a heartbeat later than `now`
    // from being judged by a negative age. For example, 31 s old is stale, 30 s is not.
    const bool stale = !heartbeat || (now > *heartbeat && now - *heartbeat > k_stale_heartbeat);
    // The order sets the precedence: a broker without a session is "missing_runtime" even when its
    // devices are down too, and "explicitly_disconnected" is left for a live session with a fresh
    // heartbeat.
    if (!runtime) {
      reasons[broker] = "missing_runtime";
    } else if (stale) {
      reasons[broker] = "stale_progress";
    } else if (device_down) {
      reasons[broker] = "explicitly_disconnected";
    }
  }
  const SessionHooks& hooks = sessions->hooks();
  for (const auto& [broker, reason] : reasons) {
    log::info(log::target::app, "Selective reconnect chose broker {}: {}", broker, reason);
    // A broker whose session still runs keeps its auth transport.
    if (reason != "explicitly_disconnected" && hooks.invalidate_auth_transport) {
      hooks.invalidate_auth_transport(broker, "selective reconnect refresh");
    }
  }
  std::vector<records::Device> targeted;
  for (const records::Device& device : candidates) {
    const auto reason = reasons.find(device.ip_address);
    if (reason == reasons.end()) continue;
    // On a running session only the dropped devices are targeted. For the other two reasons every
    // candidate at the broker is, connected or not.
    if (reason->second == "explicitly_disconnected" && link_connected(connections, device.id)) {
      continue;
    }
    targeted.push_back(device);
  }
  // A set, so a device id saved in more than one group counts once in the summary.
  std::set<std::string> targeted_ids;
  for (const records::Device& device : targeted) targeted_ids.insert(device.id);
  json reasons_json = json::object();
  for (const auto& [broker, reason] : reasons) reasons_json[broker] = reason;
  json summary = {{"connected_devices", 0},
                  {"failed_to_start_brokers", 0},
                  {"reasons", reasons_json},
                  {"started_brokers", 0},
                  {"targeted_brokers", reasons.size()},
                  {"targeted_devices", targeted_ids.size()}};
  // Link states are read again while targeting, so the list can end up empty although a broker was
  // chosen; the broker count is then reset to match.
  if (targeted_ids.empty()) {
    summary["targeted_brokers"] = 0;
    co_return summary.dump();
  }
  (void)sessions->events().emit("reconnect_progress",
                                host::Value(json{{"phase", "starting"},
                                                 {"reasons", reasons_json},
                                                 {"targeted_brokers", reasons.size()},
                                                 {"targeted_devices", targeted_ids.size()}}
                                                .dump()));

  // Teardown: a broker without a working session completely, a shared one that still
  // serves other devices only for the dropped device.
  std::set<std::string> processed;
  for (const records::Device& device : targeted) {
    const std::string& broker = device.ip_address;
    // A broker is torn down at most once per run, however many of its devices are targeted.
    if (processed.contains(broker)) {
      // Torn down with an earlier device: a device that read connected must not go on
      // doing so while no session serves it.
      forget_link_state(connections, device.id);
      continue;
    }
    const std::vector<std::string> at_broker = ids_at(groups, broker);
    // Asks every device saved at the address, including those that were no candidates, since a
    // teardown would cut them off as well.
    const bool any_connected = std::any_of(at_broker.begin(), at_broker.end(), [&](const auto& id) {
      return link_connected(connections, id);
    });
    // With devices A and B on a running session, A down and B connected, only A's topics are
    // renewed. With both down, the whole session is torn down, although the reason is still
    // "explicitly_disconnected".
    if (!any_connected || reasons[broker] != "explicitly_disconnected") {
      clear_device_metadata_values(sessions->values(), at_broker);
      co_await tear_down_broker_session(connections, broker);
      processed.insert(broker);
    } else {
      clear_device_metadata_values(sessions->values(), {device.id});
      if (auto clients = connections.clients_by_broker.get(broker)) {
        const std::vector<std::string> topics = register_device_topics(connections, device.id);
        co_await renew_on_shared_broker(*sessions, *clients, device.id, topics);
        if (!topics.empty()) {
          say("[RECONNECT] Restored {} dynamic topics for {} on shared broker {}", topics.size(),
              device.id, broker);
        }
      }
    }
    forget_link_state(connections, device.id);
  }
  // One pause serves all the brokers torn down above; it is skipped when topics were merely
  // renewed.
  if (!processed.empty()) co_await sessions->clock().sleep_for(k_teardown_pause);

  std::set<std::string> seen;
  std::vector<std::pair<records::Device, Task<Status>>> tasks;
  for (const records::Device& device : targeted) {
    const bool first = seen.insert(device.ip_address).second;
    // Three devices on a stale broker give one connect task, for the first of them. Two dropped
    // devices on an "explicitly_disconnected" broker give two, one each.
    if (!first && reasons[device.ip_address] != "explicitly_disconnected") continue;
    tasks.emplace_back(device,
                       spawn(sessions->executor(), [sessions, device]() -> awaitable<Status> {
                         co_return co_await connect_device_task(sessions, device);
                       }));
  }
  std::set<std::string> started;
  std::set<std::string> failed;
  for (const auto& [device, task] : tasks) {
    // The tasks were all spawned before the first join, so waiting in list order does not make
    // them run one after another.
    auto outcome = co_await task.join();
    // Two results are nested here: the outer one tells whether the task itself completed, the
    // inner one is the status of the connect.
    if (outcome && *outcome) {
      started.insert(device.ip_address);
    } else if (outcome) {
      std::fprintf(stderr, "[RECONNECT] Failed to reconnect device %s: %s\n", device.id.c_str(),
                   outcome->error().c_str());
      failed.insert(device.ip_address);
    } else {
      std::fprintf(stderr, "[RECONNECT] Task panicked: %s\n", outcome.error().c_str());
      failed.insert(device.ip_address);
    }
  }
  // A broker where one device connected and another failed counts as started only, so the two
  // totals never overlap.
  for (const std::string& broker : started) failed.erase(broker);
  std::size_t connected = 0;
  // Counted from link states and not from task results, so a device whose connect succeeded but
  // which does not read connected yet is not included.
  for (const std::string& id : targeted_ids) connected += link_connected(connections, id) ? 1 : 0;
  summary["connected_devices"] = connected;
  summary["failed_to_start_brokers"] = failed.size();
  summary["started_brokers"] = started.size();
  // The event carries the summary plus a phase; the returned text stays without it.
  json progress = summary;
  progress["phase"] = "complete";
  (void)sessions->events().emit("reconnect_progress", host::Value(progress.dump()));
  co_return summary.dump();
}

}  // namespace corvane::sessions
