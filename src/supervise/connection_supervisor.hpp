#pragma once
// The connection supervisor's health monitor and cache clean-up. The health monitor
// (every 2 s) announces each connected state that has held for 5 s and differs from
// what it last announced, with the short form {connected, id, seq}; it keeps its own
// last-reported map and writes the connection state last reported to the front end.
// The cache clean-up (every 30 s) forgets the cached values of devices that are
// neither connected nor disconnected for less than 60 s.

#include <map>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/cancellation.hpp"
#include "host/events.hpp"
#include "sessions/device_connections.hpp"

namespace corvane::supervise {

inline constexpr Clock::Duration k_health_interval = std::chrono::seconds(2);
inline constexpr Clock::Duration k_cache_cleanup_interval = std::chrono::seconds(30);

// The health monitor's memory between passes.
class HealthMonitor {
 public:
  HealthMonitor(sessions::DeviceConnections& connections, host::Events& events)
      : connections_(connections), events_(events) {}
  // One pass; the first only fills the last-reported map.
  void pass();

 private:
  void emit(const std::string& device_id, bool connected);

  sessions::DeviceConnections& connections_;
  host::Events& events_;
  std::map<std::string, bool> last_reported_;
  bool baseline_ = false;
};

// One clean-up pass; answers how many values went.
std::size_t clean_up_value_cache(sessions::DeviceConnections& connections);

boost::asio::awaitable<void> health_monitor_task(
    std::shared_ptr<sessions::DeviceConnections> connections, host::Events& events,
    CancellationToken shutdown);
boost::asio::awaitable<void> cache_cleanup_task(
    std::shared_ptr<sessions::DeviceConnections> connections, CancellationToken shutdown);

}  // namespace corvane::supervise
