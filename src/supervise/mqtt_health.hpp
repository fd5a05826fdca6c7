#pragma once
// MQTT health diagnostics of one device: whether it counts as connected, whether its
// broker still delivers within the silence limit of the tolerance profile in force,
// the ages of the broker's progress and loop heartbeats, how often the session's client
// connected to the broker again by itself, and the delivery statistics.
// Reads only; the lookups are one after the other, not one atomic snapshot.

#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "host/value.hpp"
#include "records/devices.hpp"
#include "sessions/mqtt_sessions.hpp"

namespace corvane::supervise {

inline constexpr std::string_view k_device_not_available = "Selected device is no longer available";

// The device record the groups store holds for an id.
using DeviceLookup = std::function<std::optional<records::Device>(const std::string& device_id)>;

// {brokerProgressAgeMs, brokerReconnects, connected, lastReceivedAt, loopHeartbeatAgeMs,
// receiveAgeMs, silenceLimitMs, trackedTopics, transport}. Error: "Selected device is no longer
// available".
Result<host::Value> build_diagnostics_snapshot(sessions::MqttSessions& sessions,
                                               const DeviceLookup& lookup,
                                               const std::string& device_id);

}  // namespace corvane::supervise
