#pragma once
// connect_device_broker: puts one saved unit under live monitoring. Devices saved with
// the same address share one broker session: a device whose address is already served
// is attached to the running session (link state, metadata and owned topics subscribed
// on its client, a connected sibling's cached metadata and alarms copied at once);
// otherwise a new session task starts, guarded for 30 s against a second start for the
// same address (`SessionTables::connecting_ips`, broker key -> when the connect began).
//
// Also the ends of a broker session: the teardown of one broker (session task, client
// handles, event loop, notifier, connect guard, and the unit's authentication side) and
// the shutdown's abort of every session task.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "records/devices.hpp"

namespace corvane::sessions {

class MqttSessions;

// Whether the saved device can be connected (the credential hook, else a saved user
// name that is not blank and a non-empty password).
bool has_usable_credentials(MqttSessions& sessions, const records::Device& device);

// Errors: "Device is missing credentials" and the client options' texts. A skipped
// duplicate connect succeeds. Any executor.
boost::asio::awaitable<Status> connect_device_broker(std::shared_ptr<MqttSessions> sessions,
                                                     records::Device device, std::string broker);

// Ends the broker's session and everything live of it except the devices' link states,
// owners and values; `reason` goes to the authentication side. Any thread, no waiting.
void teardown_broker_connection(const std::shared_ptr<MqttSessions>& sessions,
                                const std::string& broker_key, const std::string& reason);

// Fills the connections' task hooks with this area's session registry.
void install_session_task_hooks(const std::shared_ptr<MqttSessions>& sessions);

}  // namespace corvane::sessions
