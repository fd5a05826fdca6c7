#pragma once
// What the broker sessions need from the areas above them, filled by the console's
// assembly at start-up (the authentication client, the saved-login check, the network
// monitor), and the process-wide tables of the running sessions. An empty hook is
// skipped as described beside it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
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

// The verdict of one check of an agent unit's stored login (the unit's answer for the
// user of its session or stored token).
struct AgentVerdict {
  enum class Kind : std::uint8_t { valid, invalid, unavailable, rate_limited, recovering };
  Kind kind = Kind::valid;
  std::string code;     // invalid, unavailable
  std::string message;  // invalid, unavailable
  std::uint64_t retry_after_seconds = 0;
};

using OptionsBuilder = std::function<Result<mqtt::MqttOptions>(
    const std::string& client_id, std::string host, std::uint16_t port)>;

struct SessionHooks {
  // Whether the saved device can be connected. Empty: a saved user name that is not
  // blank and a non-empty password.
  std::function<bool(const records::Device&)> has_credentials;
  // Background recovery of an agent unit's session (user name, password as saved).
  std::function<void(const records::Device&)> start_background_recovery;
  // The rank of an agent unit's valid session. Empty: no unit has one.
  std::function<std::optional<std::uint32_t>(const std::string& ip)> session_role;
  // One check of an agent unit's stored login. Empty: "unavailable".
  std::function<boost::asio::awaitable<AgentVerdict>(std::string ip)> check_stored_login;
  // Background recovery of an agent unit: running now, finished without success, stop.
  std::function<bool(const std::string& ip)> recovery_running;
  std::function<bool(const std::string& ip)> recovery_blocked;
  std::function<void(const std::string& ip)> cancel_background_recovery;
  // Drops the unit's authentication transport, so it is opened afresh.
  std::function<void(const std::string& ip, const std::string& reason)> invalidate_auth_transport;
  // The USB-attached unit's address, which the bulk connects leave alone. Empty:
  // "192.168.7.2".
  std::function<std::string()> otg_device_ip;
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
