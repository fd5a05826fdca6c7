#pragma once
// Clock: the one source of time for rules that wait or measure (5 s checks, 600 s
// windows). Code takes a `Clock&` so tests can pass a ManualClock (core/manual_clock.hpp)
// and move time by hand instead of sleeping.

#include <chrono>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

namespace corvane {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // Monotonic time; the axis of sleep_until.
  virtual TimePoint now() const = 0;
  // Time since the machine booted, suspend included (CLOCK_BOOTTIME).
  virtual Duration since_boot() const = 0;
  // Wall clock as milliseconds since the Unix epoch.
  virtual std::int64_t epoch_millis() const = 0;

  // Completes once now() >= deadline, on the calling coroutine's executor (a deadline
  // already passed still resumes through the executor). Cancellable: throws
  // operation_aborted.
  virtual boost::asio::awaitable<void> sleep_until(TimePoint deadline) = 0;
  boost::asio::awaitable<void> sleep_for(Duration duration) {
    return sleep_until(now() + duration);
  }
};

// The real clock: steady_clock, CLOCK_BOOTTIME, system_clock and Asio's steady_timer.
class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  Duration since_boot() const override;
  std::int64_t epoch_millis() const override;
  boost::asio::awaitable<void> sleep_until(TimePoint deadline) override;
};

// The process-wide real clock, for code with no clock of its own to take.
Clock& default_clock();

}  // namespace corvane
