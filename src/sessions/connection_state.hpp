#pragma once
// Changing and reporting a device's connection state, collecting and releasing a
// device's topic owners, forgetting a device's live values, tearing down one broker's
// session, and the two snapshots of all link states the front end catches up with.
//
// `ConnectionEvent`, the payload of `device_connected` and `device_disconnected`, is
// JSON text in one of two forms: the record form {"id","name","connected","error",
// "seq"} in that order, and the reason form with the keys in ascending order and the
// added "reason" (state changes and the snapshot). Its "seq" always comes from the
// one connection-event counter.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "host/events.hpp"
#include "sessions/device_connections.hpp"

namespace corvane::sessions {

struct ConnectionEvent {
  std::string id;
  std::string name;
  bool connected = false;
  std::optional<std::string> error;
  std::uint64_t seq = 0;
};

// The record form; "{}" when it cannot be written.
std::string connection_event_text(const ConnectionEvent& event);
// The reason form.
std::string connection_event_text_with_reason(const ConnectionEvent& event,
                                              std::string_view reason);
// Emits under `event_name` ("device_connected" or "device_disconnected"); a failed
// emit is dropped.
void emit_connection_event(host::Events& events, const ConnectionEvent& event,
                           std::string_view event_name);
void emit_connection_event_with_reason(host::Events& events, std::string_view event_name,
                                       const ConnectionEvent& event, std::string_view reason);

// A fresh link state: since now, last activity now when connected, the next
// connection-event number, no reconnect attempts.
LinkState new_link_state(DeviceConnections& connections, bool connected);

// Sets the device's connected flag; true when it changed. A device without a link
// state gets one in the opposite state first, so the call always changes it. A change
// records the reported state and emits the reason form, and a change to disconnected
// also emits `device_quality_updated` and clears the device's ping tables. The
// device's link-state shard stays locked throughout, so nothing reached from here may
// touch the link states.
bool set_connection_state(DeviceConnections& connections, host::Events& events,
                          const std::string& device_id, const std::string& device_name,
                          bool connected, const std::string& reason);

// Marks a connected device disconnected without any event; false when it had no link
// state or was not connected (then nothing changes).
bool mark_broker_disconnected(DeviceConnections& connections, const std::string& device_id);

// The device's topics that some owner holds, in walking order; each pair rejoins
// ActiveTopicSet.
std::vector<std::string> register_device_topics(DeviceConnections& connections,
                                                const std::string& device_id);

// Removes every topic-owner entry of the device; answers how many it found.
std::uint64_t purge_device_values(DeviceConnections& connections, const std::string& device_id);

// Forgets the device's cached values (with revisions and pending updates), its
// ActiveTopicSet pairs, boot-ready time and ping failures; answers how many cached
// values went. Owners, link state and reported state stay.
std::uint32_t clear_device_topic_state(DeviceConnections& connections,
                                       const std::string& device_id);

// Everything live about a device that is deleted: link state, reported state, topic
// owners and topic state.
void forget_device(DeviceConnections& connections, const std::string& device_id);

// Ends the broker's session and forgets its per-broker live state: client handles
// (released, no DISCONNECT), the stored event loop (dropped under the connections
// lock, which closes the connection), the session notifier (woken once), then the
// session task and its supervision entries through the task hooks. Link states, owners
// and values stay. Absent entries are skipped.
boost::asio::awaitable<void> tear_down_broker_session(DeviceConnections& connections,
                                                      std::string broker_key);

// JSON text of [[device id, connected], ...] over every link state.
std::string device_connection_states_text(const DeviceConnections& connections);
// Re-sends every link state as the reason form ("state snapshot", empty name, the
// state's own seq).
void emit_all_device_connection_events(const DeviceConnections& connections, host::Events& events);

}  // namespace corvane::sessions
