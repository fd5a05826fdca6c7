#pragma once
// When a connection with paced reads (MqttOptions::read_pacing) may start its next read.

#include <chrono>
#include <cstddef>
#include <optional>

namespace corvane::mqtt::detail {

// After a read that began at `started`, ended at `ended` and brought `bytes` into a
// buffer of `capacity` bytes: the next multiple of `pacing` after a whole interval from
// `started`. None when the next read may start at once: reads are not paced, the read
// filled the buffer (a backlog waits behind it), or it waited longer than an interval
// for its bytes (a quiet stream, whose next message is read as it comes).
inline std::optional<std::chrono::steady_clock::time_point> next_paced_read(
    std::chrono::steady_clock::time_point started, std::chrono::steady_clock::time_point ended,
    std::size_t bytes, std::size_t capacity, std::chrono::steady_clock::duration pacing) {
  if (pacing.count() <= 0 || bytes >= capacity) return std::nullopt;
  if (ended - started > pacing) return std::nullopt;
  const auto earliest = (started + pacing).time_since_epoch();
  const auto steps = (earliest.count() + pacing.count() - 1) / pacing.count();
  return std::chrono::steady_clock::time_point(pacing * steps);
}

}  // namespace corvane::mqtt::detail
