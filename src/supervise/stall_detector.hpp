#pragma once
// The stall detector: every 5 s it looks at each broker's session-loop heartbeat, warns
// from 11 s on, and from 16 s on restarts the broker: aborts its session task, tears
// its connection state down and connects its saved devices again. A waiter checks 20 s
// later which of them came back and marks the others disconnected. While the network
// is unavailable restarts are deferred; a broker whose restart is pending (here or in
// the network sweep) is left alone, and one whose saved groups cannot be loaded or read
// keeps its task and tracking until a later pass.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/cancellation.hpp"
#include "core/task_group.hpp"
#include "records/devices.hpp"
#include "sessions/mqtt_sessions.hpp"
#include "supervise/network_monitor.hpp"

namespace corvane::supervise {

inline constexpr Clock::Duration k_stall_interval = std::chrono::seconds(5);

struct StallDetectorContext {
  std::shared_ptr<sessions::MqttSessions> sessions;
  const NetworkAvailableFlag& network;
  // The reconnect function: connects one saved device's broker.
  std::function<boost::asio::awaitable<Status>(records::Device)> connect_device;
  // Notes a failed device in the groups file (is_connected false).
  std::function<void(const std::string& device_id)> record_disconnect_metadata;
  // Where the reconnect waiters run.
  TaskGroup& waiters;
};

// One pass over the loop heartbeats.
boost::asio::awaitable<void> stall_detector_pass(StallDetectorContext& context);
boost::asio::awaitable<void> stall_detector_task(std::shared_ptr<StallDetectorContext> context,
                                                 CancellationToken shutdown);

}  // namespace corvane::supervise
