#pragma once
// The MQTT sessions area's registration entry point: the managed `MqttSessions` over
// the shell's `DeviceConnections`, the setup-hook slot that starts the update batch
// worker, the main-window slot of the graceful shutdown, and the area's commands
// (subscriptions with owners, topic value and alarm queries, connection-state
// queries). Also what the shell and the groups store call into: releasing a closed
// pop-out's topics and forgetting a deleted device's live state.

#include <string>
#include <vector>

#include "host/area_context.hpp"
#include "host/command_registry.hpp"

namespace corvane::sessions {

void register_sessions_area(host::AreaContext& context, host::CommandRegistry& registry);

// A closed pop-out's release: `owner` lets go of the device's topics; the broker
// unsubscribes those no sibling on the same broker holds and the session does not need
// itself, waiting for each request to be accepted. `sibling_ids`: the other saved
// devices at the device's address. Blocking: call from outside the runtime's workers.
void release_popout_topics(host::AreaContext& context, const std::string& broker_key,
                           const std::string& device_id, const std::vector<std::string>& topics,
                           const std::string& owner, const std::vector<std::string>& sibling_ids);

// Everything live about a deleted device: link state, reported state, topic owners,
// cached values and topic state.
void forget_device_live_state(host::AreaContext& context, const std::string& device_id);

}  // namespace corvane::sessions
