#pragma once
// The monitor of the unit attached over USB: every 3 s one short, fully secured MQTT
// connection attempt to the unit's broker (mutual TLS, the installation's login, port
// 8883), a process-wide online flag, `otg_device_online` / `otg_device_offline` when it
// changes, and the security-relevant outcomes in the security audit log. It also runs
// the log's daily clean-up. The unit's address is the connection setting (the auth
// area's OtgUnit), which every test points at loopback.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/cancellation.hpp"
#include "core/clock.hpp"
#include "core/task_group.hpp"
#include "host/events.hpp"
#include "sessions/session_hooks.hpp"
#include "supervise/security_audit.hpp"

namespace corvane::supervise {

inline constexpr std::uint16_t k_otg_port = 8883;

using AuditSink =
    std::function<void(AuditSeverity, std::string_view event_type, std::string_view message)>;

struct OtgMonitorContext {
  Clock& clock;
  host::Events& events;
  boost::asio::any_io_executor executor;
  std::string address;
  sessions::OptionsBuilder build_options;
  AuditSink audit;
  std::atomic<bool>& online;
  CancellationToken shutdown;
};

// One probe: online or not, with its audit record written through the sink.
boost::asio::awaitable<bool> probe_otg_device(OtgMonitorContext& context);
// Writes the start record and starts the probe loop and the daily clean-up in `tasks`.
void start_otg_monitor(std::shared_ptr<OtgMonitorContext> context, TaskGroup& tasks,
                       std::function<void()> cleanup);

boost::asio::awaitable<void> otg_probe_loop(std::shared_ptr<OtgMonitorContext> context);

// {"ip","online":true,"timestamp","validated":true} / {"ip","online":false,"timestamp"}.
host::Value otg_online_payload(const std::string& address, std::int64_t epoch_millis);
host::Value otg_offline_payload(const std::string& address, std::int64_t epoch_millis);

}  // namespace corvane::supervise
