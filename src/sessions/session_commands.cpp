/*
 * Carries out two device commands against the shared connection tables and the value cache.
 * Disconnecting looks the device up in the saved groups, takes down the broker session if no
 * sibling uses it, then clears the device's own state and emits the event last. Refreshing first
 * makes sure the metadata topics are subscribed, may pause for retained values, and finally fills
 * gaps from siblings.
 */
#include "sessions/session_commands.hpp"

#include <cstdio>

#include "sessions/connection_state.hpp"
#include "sessions/mqtt_sessions.hpp"
#include "sessions/session_topics.hpp"
#include "sessions/subscriptions.hpp"

namespace corvane::sessions {
namespace {

using boost::asio::awaitable;

constexpr std::string_view k_metadata_owner = "metadata_initial";
constexpr auto k_recent_boot = std::chrono::seconds(10);
constexpr auto k_retained_grace = std::chrono::milliseconds(500);

// Leaves the link state alone: both callers remove it themselves beforehand, one of them because
// it needs to know whether there was one.
void forget_live_device(MqttSessions& sessions, const std::string& device_id) {
  DeviceConnections& connections = sessions.connections();
  connections.reported_connection_states.remove(device_id);
  (void)purge_device_values(connections, device_id);
  (void)clear_device_topic_state(connections, device_id);
}

void emit_disconnected(MqttSessions& sessions, const std::string& device_id,
                       const std::string& name) {
  ConnectionEvent event{device_id, name, false, std::string("Disconnected"),
                        sessions.connections().next_connection_seq()};
  emit_connection_event(sessions.events(), event, "device_disconnected");
}

// Copies a sibling's cached value of `topic` when the device has none.
awaitable<void> borrow_from_sibling(MqttSessions& sessions, const std::string& device_id,
                                    const std::string& topic) {
  TopicValues& values = sessions.values();
  // A value of the device's own wins, and the saved groups need not be loaded for it.
  if (values.has_cached_value({device_id, topic})) co_return;
  const SharedSavedGroups groups = co_await sessions.load_groups();
  const records::Device* device = groups->find_device(device_id);
  if (!device) co_return;
  // The first sibling with a cached value supplies it, in the order sibling_ids gives; if none has
  // one, the device simply stays without.
  for (const std::string& sibling : sibling_ids(*groups, *device)) {
    if (auto value = values.cached_value({sibling, topic})) {
      (void)values.store_snapshot_value({device_id, topic}, std::move(*value));
      co_return;
    }
  }
}

}  // namespace

awaitable<void> disconnect_device(MqttSessions& sessions, std::string device_id) {
  DeviceConnections& connections = sessions.connections();
  const SharedSavedGroups groups = co_await sessions.load_groups();
  const records::Device* device = groups->find_device(device_id);
  if (!device) {
    std::printf("[MQTT][DISCONNECT_DEVICE] Device with device_id=%s not found in groups data\n",
                device_id.c_str());
    // For a device without a saved record, the link state is the only sign that it was live. The
    // event goes out only if there was one, with an empty name because no record supplies it.
    const bool had_state = connections.link_states.remove(device_id).has_value();
    forget_live_device(sessions, device_id);
    if (had_state) emit_disconnected(sessions, device_id, "");
    co_return;
  }
  // The saved address is the key of the client, event loop and notifier tables below.
  const std::string key = device->ip_address;
  const std::string name = device->name;
  if (sibling_ids(*groups, *device).empty()) {
    std::printf("[MQTT][DISCONNECT_DEVICE] Removing MQTT connection for ip_key=%s\n", key.c_str());
    connections.clients_by_broker.remove(key);
    {
      // The inner scope releases the lock before the session is woken.
      auto lock = co_await connections.connections_lock.lock();
      connections.event_loops.erase(key);
    }
    // The session wakes, finds its notifier gone and ends by itself.
    if (auto notifier = connections.session_notifiers.remove(key); notifier && *notifier) {
      (*notifier)->notify_one();
    }
  }
  // Removed before the event goes out. on_session_connected announces nothing for a device without
  // a link state, so a connect finishing later stays silent.
  connections.link_states.remove(device_id);
  forget_live_device(sessions, device_id);
  emit_disconnected(sessions, device_id, name);
}

awaitable<Status> refresh_device_metadata(MqttSessions& sessions, std::string device_id) {
  DeviceConnections& connections = sessions.connections();
  std::vector<std::string> topics;
  bool all_active = true;
  for (auto topic : k_refresh_topics) {
    topics.emplace_back(topic);
    // Every topic is collected even if some are already active: one missing topic makes the whole
    // list go to the subscribe step.
    all_active = all_active && connections.active_topics.contains({device_id, std::string(topic)});
  }
  if (!all_active) {
    std::string owner(k_metadata_owner);
    const Status held =
        co_await subscribe_device_topics_or_queue(sessions, device_id, std::move(topics), owner);
    // A failed subscription ends the refresh here, before the pause and without borrowing
    // anything.
    if (!held) co_return held;
  }
  Clock& clock = sessions.clock();
  // A unit ready 4 s ago, or exactly 10 s ago, gets the pause; one ready 11 s ago, or with no
  // recorded time, goes straight on.
  if (auto ready = connections.boot_ready_times.get(device_id);
      ready && clock.now() - *ready <= k_recent_boot) {
    co_await clock.sleep_for(k_retained_grace);
  }
  // Borrowing comes after the pause so that a retained value arriving meanwhile is found first and
  // kept.
  for (auto name : {k_topic_login, k_topic_nickname}) {
    const std::string topic(name);
    co_await borrow_from_sibling(sessions, device_id, topic);
  }
  co_return Status{};
}

}  // namespace corvane::sessions
