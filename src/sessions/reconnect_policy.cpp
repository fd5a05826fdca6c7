/*
 * Counts reconnect attempts per device, turns an attempt number into seconds and sleeps them in
 * short slices. wait_before_reconnect picks its path once, at the start: with the network
 * available it sleeps what reconnect_delay computes, otherwise it polls until the network returns
 * or a minute has passed. Both paths end in a plain return, so the caller cannot tell a restored
 * network from an expired wait.
 */
#include "sessions/reconnect_policy.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "sessions/device_connections.hpp"
#include "sessions/tolerance_profile.hpp"

namespace corvane::sessions {

ReconnectDelay reconnect_delay(std::uint32_t attempt, std::size_t address_length) {
  ReconnectDelay d;
  // Widened to 64 bits so that 13 * n cannot wrap for a very large attempt.
  const std::uint64_t n = attempt;
  if (n < 2) {
    d.base_seconds = 2;
  } else {
    // Attempts 2, 3 and 4 give 4, 8 and 16 s; from attempt 5 on the exponent stays at 4 and 32 is
    // cut to 30.
    const std::uint64_t exponent = std::min<std::uint64_t>(n - 1, 4);
    d.base_seconds = std::min<std::uint64_t>(2ULL << exponent, 30);
  }
  d.jitter = (13 * n + 7 * static_cast<std::uint64_t>(address_length)) % 50;
  // The factor runs from 0.75 to 1.24. Attempt 3 with a 12-character address has jitter (39 + 84)
  // mod 50 = 23, so 8 * 0.98 = 7.84 is cut to 7 s.
  const double wait =
      static_cast<double>(d.base_seconds) * (0.75 + static_cast<double>(d.jitter) / 100.0);
  if (wait <= 0) {
    d.wait_seconds = 0;
  } else if (wait >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    d.wait_seconds = std::numeric_limits<std::uint64_t>::max();
  } else {
    d.wait_seconds = static_cast<std::uint64_t>(wait);
  }
  if (d.wait_seconds == 0) d.wait_seconds = 1;
  return d;
}

std::uint32_t raise_reconnect_attempts(DeviceConnections& connections,
                                       const std::vector<std::string>& device_ids) {
  std::uint32_t largest = 0;
  for (const std::string& id : device_ids) {
    std::optional<std::uint32_t> count;
    connections.link_states.update(id, [&](LinkState& state) {
      if (state.reconnect_attempts < std::numeric_limits<std::uint32_t>::max()) {
        ++state.reconnect_attempts;
      }
      count = state.reconnect_attempts;
      return false;
    });
    // The callback did not run: the device has no link state and takes no part in the maximum.
    if (!count) continue;
    std::printf("[MQTT] Device %s reconnect attempt #%u\n", id.c_str(), *count);
    largest = std::max(largest, *count);
  }
  return largest;
}

boost::asio::awaitable<void> wait_before_reconnect(const ReconnectWait& wait,
                                                   const std::string& unit_address,
                                                   std::uint32_t attempt) {
  const auto beat = [&] {
    if (wait.heartbeat) wait.heartbeat();
  };
  const auto available = [&] { return !wait.network_available || wait.network_available(); };
  if (available()) {
    const ReconnectDelay d = reconnect_delay(attempt, unit_address.size());
    std::printf("[MQTT] Waiting %llus before reconnecting to %s (attempt #%u, base=%llus)\n",
                static_cast<unsigned long long>(d.wait_seconds), unit_address.c_str(), attempt,
                static_cast<unsigned long long>(d.base_seconds));
    std::uint64_t remaining = d.wait_seconds;
    while (remaining > 0) {
      // A 7 s wait sleeps 3, 3 and 1 s, with a heartbeat after each slice.
      const std::uint64_t chunk = std::min<std::uint64_t>(remaining, 3);
      co_await wait.clock.sleep_for(std::chrono::seconds(chunk));
      beat();
      remaining -= chunk;
    }
    co_return;
  }
  wait.tolerance.extend_degraded_window(120);
  std::printf("[MQTT] Network unavailable — waiting for restoration before reconnecting to %s\n",
              unit_address.c_str());
  std::uint64_t waited = 0;
  for (;;) {
    if (available()) {
      std::printf("[MQTT] Network restored after %llus, reconnecting to %s immediately\n",
                  static_cast<unsigned long long>(waited), unit_address.c_str());
      co_return;
    }
    // Tested after the network check, so a network found back at 60 s still counts as restored.
    // waited grows by 2, so the limit is met at 60, after 30 sleeps.
    if (waited > 59) {
      std::printf(
          "[MQTT] Network still unavailable after 60s, attempting reconnect anyway for %s\n",
          unit_address.c_str());
      co_return;
    }
    co_await wait.clock.sleep_for(std::chrono::seconds(2));
    beat();
    waited += 2;
  }
}

}  // namespace corvane::sessions
