/*
 * Keeps the link state of each device and tells the page when it changes. Each change takes a new
 * sequence number, stored in the state and sent with its events, so that events can be put in
 * order. Around this sit the helpers that restore, count or drop what is held for a device's
 * topics, and the teardown of one broker's session. They all work on the tables of the shared
 * `DeviceConnections`, and several collect keys first and change a table only after walking it.
 */
#include "sessions/connection_state.hpp"

#include "host/value.hpp"

namespace corvane::sessions {
namespace {

host::Value optional_text(const std::optional<std::string>& text) {
  return text ? host::Value(*text) : host::Value(nullptr);
}

// Writing fails only on text that is not UTF-8.
std::string dump_or_empty_object(const host::Value& value) {
  try {
    return value.dump();
  } catch (const std::exception&) {
    return "{}";
  }
}

}  // namespace

std::string connection_event_text(const ConnectionEvent& event) {
  host::Value value = host::Value::object();
  value["id"] = event.id;
  value["name"] = event.name;
  value["connected"] = event.connected;
  value["error"] = optional_text(event.error);
  value["seq"] = event.seq;
  return dump_or_empty_object(value);
}

std::string connection_event_text_with_reason(const ConnectionEvent& event,
                                              std::string_view reason) {
  host::Value value = host::Value::object();
  value["connected"] = event.connected;
  value["error"] = optional_text(event.error);
  value["id"] = event.id;
  value["name"] = event.name;
  value["reason"] = std::string(reason);
  value["seq"] = event.seq;
  return dump_or_empty_object(value);
}

void emit_connection_event(host::Events& events, const ConnectionEvent& event,
                           std::string_view event_name) {
  (void)events.emit(event_name, connection_event_text(event));
}

void emit_connection_event_with_reason(host::Events& events, std::string_view event_name,
                                       const ConnectionEvent& event, std::string_view reason) {
  (void)events.emit(event_name, connection_event_text_with_reason(event, reason));
}

// Takes a sequence number of its own. The last activity is set only for a connected state, so a
// device that starts out disconnected shows none.
LinkState new_link_state(DeviceConnections& connections, bool connected) {
  const auto now = connections.clock().now();
  LinkState state;
  state.since = now;
  if (connected) state.last_activity = now;
  state.seq = connections.next_connection_seq();
  state.reconnect_attempts = 0;
  state.connected = connected;
  return state;
}

bool set_connection_state(DeviceConnections& connections, host::Events& events,
                          const std::string& device_id, const std::string& device_name,
                          bool connected, const std::string& reason) {
  return connections.link_states.upsert_with(
      device_id, [&] { return new_link_state(connections, !connected); },
      [&](LinkState& state, bool) {
        // A repeated report changes nothing: no event, no new sequence number, and `since` keeps
        // the time of the real change.
        if (state.connected == connected) return false;
        const auto now = connections.clock().now();
        state.connected = connected;
        state.since = now;
        state.seq = connections.next_connection_seq();
        if (connected) {
          state.reconnect_attempts = 0;
          state.last_activity = now;
        }
        connections.reported_connection_states.insert(device_id, connected);
        const ConnectionEvent event{device_id, device_name, connected, std::nullopt, state.seq};
        emit_connection_event_with_reason(
            events, connected ? "device_connected" : "device_disconnected", event, reason);
        // The quality event carries the same seq as the disconnect, which ties the two together.
        // The boot time, last pulse and ping failures belong to the connection that ended and must
        // not count against the next one.
        if (!connected) {
          host::Value quality = host::Value::object();
          quality["deviceId"] = device_id;
          quality["quality"] = "disconnected";
          quality["rttMs"] = nullptr;
          quality["seq"] = state.seq;
          (void)events.emit("device_quality_updated", dump_or_empty_object(quality));
          connections.boot_ready_times.remove(device_id);
          connections.pulse_last_seen.remove(device_id);
          connections.ping_failure_counts.remove(device_id);
        }
        return true;
      });
}

// The quiet counterpart of `set_connection_state`: it sends no event, and a device without an
// entry gets none. True only when the device went from connected to disconnected.
bool mark_broker_disconnected(DeviceConnections& connections, const std::string& device_id) {
  bool changed = false;
  // `changed` carries the result out, because the callback answers false on both paths.
  connections.link_states.update(device_id, [&](LinkState& state) {
    if (!state.connected) return false;
    state.connected = false;
    state.since = connections.clock().now();
    state.seq = connections.next_connection_seq();
    changed = true;
    return false;
  });
  if (!changed) return false;
  connections.reported_connection_states.insert(device_id, false);
  connections.boot_ready_times.remove(device_id);
  connections.pulse_last_seen.remove(device_id);
  connections.ping_failure_counts.remove(device_id);
  return true;
}

// Marks the device's owned topics as active again and returns them. Topics whose set of owners is
// empty are left out.
std::vector<std::string> register_device_topics(DeviceConnections& connections,
                                                const std::string& device_id) {
  std::vector<std::string> topics;
  connections.topic_owners.for_each([&](const TopicKey& key, const std::set<std::string>& owners) {
    if (key.device_id == device_id && !owners.empty()) topics.push_back(key.topic);
  });
  // Done after the walk, so the active topics are not changed from inside the callback on the
  // owners' table.
  for (const std::string& topic : topics) connections.active_topics.insert({device_id, topic});
  return topics;
}

// Removes the owner entries only, also those with an empty set; cached values and active topics
// stay. The result is the number of topics that had an entry.
std::uint64_t purge_device_values(DeviceConnections& connections, const std::string& device_id) {
  std::vector<TopicKey> keys;
  connections.topic_owners.for_each([&](const TopicKey& key, const std::set<std::string>&) {
    if (key.device_id == device_id) keys.push_back(key);
  });
  // Removal waits until the walk is over, since it changes the very table being walked.
  for (const TopicKey& key : keys) connections.topic_owners.remove(key);
  return keys.size();
}

// Drops cached values, active topics and the connection's timers, but leaves the owners, from
// which `register_device_topics` can mark the topics active again.
std::uint32_t clear_device_topic_state(DeviceConnections& connections,
                                       const std::string& device_id) {
  std::uint32_t removed = 0;
  for (const TopicKey& key : connections.values.cached_keys_of(device_id)) {
    // Only values that were really forgotten are counted. With three cached keys, one of them gone
    // by now, the result is 2; active topics do not count.
    if (connections.values.forget_topic_value(key)) ++removed;
  }
  for (const TopicKey& key : connections.active_topics.of_device(device_id)) {
    connections.active_topics.erase(key);
  }
  connections.boot_ready_times.remove(device_id);
  connections.pulse_last_seen.remove(device_id);
  connections.ping_failure_counts.remove(device_id);
  return removed;
}

// The two topic helpers complement each other: one removes the owners, the other the values and
// active topics. Afterwards `register_device_topics` finds nothing for this device.
void forget_device(DeviceConnections& connections, const std::string& device_id) {
  connections.link_states.remove(device_id);
  connections.reported_connection_states.remove(device_id);
  purge_device_values(connections, device_id);
  clear_device_topic_state(connections, device_id);
}

// The key is taken by value because the coroutine can wait for the lock after the caller's string
// is gone. `connections` is a reference and must outlive the whole run.
boost::asio::awaitable<void> tear_down_broker_session(DeviceConnections& connections,
                                                      std::string broker_key) {
  connections.clients_by_broker.remove(broker_key);
  {
    auto lock = co_await connections.connections_lock.lock();
    const auto it = connections.event_loops.find(broker_key);
    if (it != connections.event_loops.end()) {
      auto loop = std::move(it->second);
      connections.event_loops.erase(it);
      loop.reset();  // dropped before the lock goes: that closes the connection
    }
  }
  // The notifier leaves the table before it is signalled, so a second teardown of the same broker
  // finds none. A missing or null one is passed over.
  if (auto notifier = connections.session_notifiers.remove(broker_key); notifier && *notifier) {
    (*notifier)->notify_one();
  }
  // The hook is optional; without it the session's tasks are not touched here.
  if (connections.task_hooks.forget_broker_tasks) {
    connections.task_hooks.forget_broker_tasks(broker_key);
  }
}

// Writes one pair per device, such as [["a1",true],["b2",false]], and an empty list when no device
// has a link state.
std::string device_connection_states_text(const DeviceConnections& connections) {
  host::Value list = host::Value::array();
  connections.link_states.for_each([&](const std::string& id, const LinkState& state) {
    list.push_back(host::Value::array({id, state.connected}));
  });
  try {
    return list.dump();
  } catch (const std::exception& e) {
    // Here the result is the plain error message and not JSON, so a caller that parses it must
    // expect that to fail.
    return e.what();
  }
}

// Repeats the known states without changing them: each event carries the seq already stored, and
// the name is empty because the link state holds none.
void emit_all_device_connection_events(const DeviceConnections& connections, host::Events& events) {
  std::vector<ConnectionEvent> snapshot;
  connections.link_states.for_each([&](const std::string& id, const LinkState& state) {
    snapshot.push_back(ConnectionEvent{id, "", state.connected, std::nullopt, state.seq});
  });
  // Events go out from the copy, after the walk, so whatever reacts to them does not run inside
  // the table's callback.
  for (const ConnectionEvent& event : snapshot) {
    emit_connection_event_with_reason(events,
                                      event.connected ? "device_connected" : "device_disconnected",
                                      event, "state snapshot");
  }
}

}  // namespace corvane::sessions
