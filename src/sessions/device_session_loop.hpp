#pragma once
// device_session_loop: the task that owns the MQTT connection to one unit's broker.
// Each connection cycle makes a new client, subscribes the unit's metadata topics,
// restores the subscriptions the console holds for the unit's devices, and then waits
// on one merged channel that pump coroutines feed: the broker's events (a batch per
// poll: what the client had read by then), the stop notifier and the 1 s pulse and
// check timers. While the session waits for the broker
// (its CONNACK, or the PubAck of a pulse) the wait is measured from the last incoming
// packet, so a broker that falls silent ends the cycle with "Network timeout" after the
// tolerance profile's connect time-out even while the timers tick.
//
// Publishes go through the publish handling into the value cache; PubAcks of the
// keep-alive pulse give the link quality and declare validated devices connected;
// errors are sorted into transient (the client reconnects), fatal and authentication
// (a new cycle after the back-off, or the end of the task). Every coroutine of a cycle
// belongs to the cycle's task group and is stopped with it; all timing runs on the
// connections' clock.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/notifier.hpp"
#include "mqtt/client.hpp"
#include "records/devices.hpp"

namespace corvane::sessions {

class MqttSessions;

struct SessionStart {
  mqtt::MqttOptions options;
  std::string ip_key;        // the own device's saved address: the broker key
  std::string unit_address;  // the broker host the client dials
  records::Device device;    // the own device
  // The session's stop notifier for its whole life, stored for its address: the session
  // is wanted while it stands there (none: a private one nobody can signal).
  std::shared_ptr<Notifier> notifier;
};

// Runs until the broker is no longer wanted. Cancellable at any await point (the task
// then ends at once, without its exit steps).
boost::asio::awaitable<void> device_session_loop(std::shared_ptr<MqttSessions> sessions,
                                                 SessionStart start);

}  // namespace corvane::sessions
