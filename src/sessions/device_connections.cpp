/*
 * Builds the shared connection state; `values` is handed the topic set and reported states,
 * members declared before it.
 */
#include "sessions/device_connections.hpp"

namespace corvane::sessions {

std::shared_ptr<DeviceConnections> DeviceConnections::create(Clock& clock) {
  return std::make_shared<DeviceConnections>(clock);
}

DeviceConnections::DeviceConnections(Clock& clock, CacheLimits limits)
    : values(clock, active_topics, reported_connection_states, limits), clock_(clock) {}

}  // namespace corvane::sessions
