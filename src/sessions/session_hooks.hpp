#pragma once
// What the broker sessions need from the areas above them, filled by the console's
// assembly at start-up (the authentication client, the saved-login check, the network
// monitor), and the process-wide tables of the running sessions. An empty hook is
// skipped as described beside it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/sharded_map.hpp"
#include "core/task.hpp"
#include "core/task_group.hpp"
#include "mqtt/client.hpp"
#include "records/device_metadata_update.hpp"
#include "records/devices.hpp"

namespace corvane::sessions {

// The outcome of a saved-login check over the devices at one unit address: accepted
// with their role number, refused with the reason shown to the user.
struct LoginVerdict {
  std::vector<std::pair<std::string, std::uint32_t>> accepted;
  std::vector<std::pair<std::string, std::string>> refused;
};
// Checks the saved logins of the devices at `unit_address` against the unit's "ui/login"
// record, with the unit's MAC text.
using SavedLoginValidator = std::function<boost::asio::awaitable<LoginVerdict>(
    std::string login_payload, std::string mac, std::string unit_address)>;

using OptionsBuilder = std::function<Result<mqtt::MqttOptions>(
    const std::string& client_id, std::string host, std::uint16_t port)>;

struct SessionHooks {
  // Whether the saved device can be connected. Empty: a saved user name that is not
  // blank and a non-empty password.
  std::function<bool(const records::Device&)> has_credentials;
  // Background recovery of an agent unit's session (user name, password as saved).
  std::function<void(const records::Device&)> start_background_recovery;
  // The saved-login check. Empty: no device is ever validated (nothing is declared
  // connected).
  SavedLoginValidator validate_saved_devices;
  // The unit's authentication side at a broker teardown: recovery and auth transport.
  std::function<void(const std::string& address, const std::string& reason)> teardown_auth;
  // The network monitor's verdict (the sessions area reads its NetworkAvailability).
  // Empty: the network counts as available.
  std::function<bool()> network_available;
  // Client options. Empty: the process's broker material.
  OptionsBuilder build_options;
  // What a session learnt about a device, into its saved record (written only when a
  // field changes). Empty: the records are left alone.
  std::function<boost::asio::awaitable<Status>(std::string device_id,
                                               records::DeviceMetadataUpdate update)>
      update_device_metadata;
};

// The running sessions, keyed by broker key.
struct SessionTables {
  // Broker key -> when a connect for it began; live for 30 whole seconds.
  ShardedMap<std::string, Clock::TimePoint> connecting_ips;
  // Broker key -> the session task.
  ShardedMap<std::string, Task<void>> session_tasks;
  // Broker key -> the session loop's last heartbeat, and its last incoming packet.
  ShardedMap<std::string, Clock::TimePoint> heartbeats;
  ShardedMap<std::string, Clock::TimePoint> progress;
  // Device id -> when its unit last published a data value.
  ShardedMap<std::string, Clock::TimePoint> last_publish_at;
  // Deliveries of the publish handling, for the connection diagnostics.
  std::atomic<std::uint64_t> rejected_payloads{0};
  std::atomic<std::uint64_t> critical_deliveries{0};
  std::atomic<std::uint64_t> critical_bytes{0};
  std::atomic<std::uint64_t> failed_critical_deliveries{0};
  // Every session task belongs here, so shutdown reaches all of them.
  TaskGroup tasks;
};

}  // namespace corvane::sessions
