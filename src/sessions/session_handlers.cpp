/*
 * Tracks what a unit has shown during its boot, checks saved devices against its login record and
 * records the rise and fall of a session. A connect passes through the link state, the ready
 * status, the saved record and the connection event, in that order. The link state is the
 * authority throughout: it is consulted before anything is announced and again after the record is
 * written, because a disconnect can happen during that suspension.
 */
#include "sessions/session_handlers.hpp"

#include "core/console_lines.hpp"
#include "sessions/connection_state.hpp"
#include "sessions/mqtt_sessions.hpp"
#include "sessions/session_topics.hpp"

namespace corvane::sessions {

using boost::asio::awaitable;
using nlohmann::json;

bool BootReadiness::note_boot_topic_seen(std::string_view topic) {
  bool* flag = nullptr;
  // The slash in the prefix matters: "ui/login/x" counts as the login topic, "ui/loginx" does not.
  if (topic == k_topic_login || topic.starts_with("ui/login/")) {
    flag = &login_seen;
  } else if (topic == k_topic_version) {
    flag = &version_seen;
  } else if (topic == k_topic_app_id) {
    flag = &app_id_seen;
  }
  // Unrelated topics and repeated ones give the same answer, so a caller can act on true as the
  // first arrival since the flag was last cleared.
  if (flag == nullptr || *flag) return false;
  *flag = true;
  return true;
}

void emit_boot_status(host::Events& events, const std::string& device_id,
                      const std::string& device_name, const std::string& status,
                      const std::string& message) {
  // Keys in ascending order, as the page reads every event object.
  json payload = {{"deviceId", device_id},
                  {"deviceName", device_name},
                  {"message", message},
                  {"status", status}};
  (void)events.emit("device_boot_status", host::Value(payload.dump()));
}

SavedDeviceValidation validate_saved_device(const records::SavedGroups& groups,
                                            const std::string& device_id, const json& record,
                                            std::string_view mac,
                                            const SessionRoleLookup& session_role) {
  SavedDeviceValidation result;
  for (const records::Device* device : groups.devices_with_id(device_id)) {
    auto role = saved_device_role(*device, record, mac, session_role);
    if (role) {
      // The device is copied into the result, so the result does not depend on the groups staying
      // loaded. A refused copy carries the reason instead of a role.
      result.passed.emplace_back(*device, *role);
    } else {
      result.refused.emplace_back(*device, role.error());
    }
  }
  return result;
}

// The strings are taken by value because the coroutine still uses the id and name after suspending
// for the record update.
awaitable<void> on_session_connected(MqttSessions& sessions, std::optional<std::string> version,
                                     std::optional<std::string> app_id, std::string device_id,
                                     std::string name, std::uint32_t role) {
  DeviceConnections& connections = sessions.connections();
  const Clock::TimePoint now = connections.clock().now();
  // Set inside the callback, which runs only for an existing link state; this tells a missing
  // state from one that was already connected.
  bool tracked = false;
  connections.link_states.update(device_id, [&](LinkState& state) {
    tracked = true;
    // Only a change from down to up restarts the connection time, clears the attempts and takes a
    // new number. A call for a connected device moves just its last activity.
    if (!state.connected) {
      state.connected = true;
      state.since = now;
      state.reconnect_attempts = 0;
      state.seq = connections.next_connection_seq();
    }
    state.last_activity = now;
    return false;
  });
  // Without a link state the device was disconnected by the user, or never asked for: it
  // is not announced.
  if (!tracked) co_return;
  (void)connections.reported_connection_states.insert(device_id, true);
  emit_boot_status(sessions.events(), device_id, name, "ready", "Unit is connected");
  // While the console closes, its shutdown records the units it finds connected as
  // disconnected; a record of this connect could come after that and outlast it.
  const auto& update = sessions.hooks().update_device_metadata;
  if (update && !sessions.closing()) {
    records::DeviceMetadataUpdate metadata;
    metadata.connected = true;
    metadata.stamp_last_seen = true;
    metadata.version = std::move(version);
    metadata.app_id = std::move(app_id);
    metadata.role = static_cast<std::int32_t>(role);
    // A failed write is printed and the connect goes on: the saved record lags behind, but the
    // device is still announced.
    if (const Status saved = co_await update(device_id, std::move(metadata)); !saved) {
      say("[GROUPS] Runtime metadata update failed for {}: {}", device_id, saved.error());
    }
  }
  // Disconnected while the record was written: the page keeps that word, which is newer.
  if (const auto state = connections.link_states.get(device_id); !state || !state->connected) {
    co_return;
  }
  emit_connection_event(
      sessions.events(),
      ConnectionEvent{device_id, name, true, std::nullopt, connections.next_connection_seq()},
      "device_connected");
}

awaitable<void> on_session_disconnected(MqttSessions& sessions, std::string device_id) {
  const auto& update = sessions.hooks().update_device_metadata;
  // With no hook there is no record to update, and the link state is not touched here in either
  // case.
  if (!update) co_return;
  records::DeviceMetadataUpdate metadata;
  // The connected flag is the one field set here; the version, application id and role of the last
  // connect are not supplied again.
  metadata.connected = false;
  if (const Status saved = co_await update(device_id, std::move(metadata)); !saved) {
    say("[GROUPS] Disconnect metadata update failed for {}: {}", device_id, saved.error());
  }
}

}  // namespace corvane::sessions
