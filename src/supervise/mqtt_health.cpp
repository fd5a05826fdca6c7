/*
 * Builds a diagnostic object for one device from its link state, two heartbeats and its delivery
 * statistics. The device record must be found first, because heartbeats and reconnects are looked
 * up by its IP address, while link state and statistics use the device id. Values that are not
 * available appear as null, so the set of keys stays the same.
 */
#include "supervise/mqtt_health.hpp"

#include <chrono>

namespace corvane::supervise {
namespace {

host::Value age_ms(const std::optional<Clock::TimePoint>& at, Clock::TimePoint now) {
  if (!at) return host::Value(nullptr);
  // A stamp later than `now` counts as age 0; a negative age would turn into a huge unsigned
  // number.
  const auto age = now > *at ? now - *at : Clock::Duration::zero();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(age).count());
}

host::Value member(const host::Value& stats, const char* key) {
  if (!stats.is_object() || !stats.contains(key)) return host::Value(nullptr);
  return stats[key];
}

}  // namespace

Result<host::Value> build_diagnostics_snapshot(sessions::MqttSessions& sessions,
                                               const DeviceLookup& lookup,
                                               const std::string& device_id) {
  // An empty lookup function is treated like an unknown device.
  const std::optional<records::Device> device = lookup ? lookup(device_id) : std::nullopt;
  if (!device) return Err(std::string(k_device_not_available));
  auto& connections = sessions.connections();
  const auto link = connections.link_states.get(device_id);
  const bool connected = link && link->connected;
  // Both ages are measured against this one reading, so they can be compared.
  const auto now = sessions.clock().now();
  const host::Value progress =
      age_ms(sessions.connection_tasks().session_heartbeat(device->ip_address), now);
  const host::Value loop =
      age_ms(sessions.connection_tasks().loop_heartbeat(device->ip_address), now);
  const std::uint64_t silence_ms = sessions.tolerance().tolerance_timings().silence_seconds * 1000;
  const host::Value stats = sessions.values().delivery_stats(device_id);

  // The link state decides first, then the session heartbeat. With 30 silence seconds the limit is
  // 30000 ms: an age of 30000 is still active, 30001 is stale, and a connected device without a
  // heartbeat is unknown. The loop heartbeat is reported but does not affect this.
  std::string transport = "disconnected";
  if (connected) {
    if (progress.is_null()) {
      transport = "unknown";
    } else {
      transport =
          progress.get<std::uint64_t>() <= silence_ms ? "transport-active" : "transport-stale";
    }
  }
  host::Value snapshot = host::Value::object();
  snapshot["brokerProgressAgeMs"] = progress;
  snapshot["brokerReconnects"] = sessions.connection_tasks().client_reconnects(device->ip_address);
  snapshot["connected"] = connected;
  snapshot["lastReceivedAt"] = member(stats, "lastReceivedAt");
  snapshot["loopHeartbeatAgeMs"] = loop;
  snapshot["receiveAgeMs"] = member(stats, "receiveAgeMs");
  snapshot["silenceLimitMs"] = silence_ms;
  snapshot["trackedTopics"] = member(stats, "trackedTopics");
  snapshot["transport"] = transport;
  return snapshot;
}

}  // namespace corvane::supervise
