#pragma once
// The wait of a broker session between a lost connection and its next client: a capped
// exponential back-off over the reconnect attempts of the unit's devices, spread by a
// jitter that depends only on the attempt and the unit address, or a wait for the
// network to come back (at most 60 s). The session's heartbeat is written at least
// every 3 s meanwhile. All waiting runs on the session's clock.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"

namespace corvane::sessions {

class DeviceConnections;
class NetworkTolerance;

struct ReconnectDelay {
  std::uint64_t base_seconds = 0;
  std::uint64_t jitter = 0;  // 0-49
  std::uint64_t wait_seconds = 0;
};

// base 2 s for n < 2, else min(2 * 2^min(n-1, 4), 30); j = (13 n + 7 L) mod 50;
// wait = trunc(base * (0.75 + j / 100)), at least 1.
ReconnectDelay reconnect_delay(std::uint32_t attempt, std::size_t address_length);

// Raises the reconnect attempts of every device of `device_ids` that has a link state
// (saturating) and answers the largest new count, 0 when none has one.
std::uint32_t raise_reconnect_attempts(DeviceConnections& connections,
                                       const std::vector<std::string>& device_ids);

struct ReconnectWait {
  Clock& clock;
  NetworkTolerance& tolerance;
  std::function<bool()> network_available;  // empty: always available
  std::function<void()> heartbeat;          // empty: none
};

// The whole wait for attempt `attempt` towards `unit_address`. Cancellable.
boost::asio::awaitable<void> wait_before_reconnect(const ReconnectWait& wait,
                                                   const std::string& unit_address,
                                                   std::uint32_t attempt);

}  // namespace corvane::sessions
