#pragma once
// IntervalTimer: the tick source of a periodic loop. The first tick fires at once.
// Missed ticks are delayed, never made up: a tick that is late (its time had passed
// when the loop came back for it, or the loop woke well after it) fires at once, and
// the next one comes one full period after it. No burst of catch-up ticks.
//
//   IntervalTimer interval(clock, 250ms);
//   while (co_await token.run_until_cancelled(interval.tick())) { ... }

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"

namespace corvane {

class IntervalTimer {
 public:
  // A wake-up this much after the tick's time still counts as on time (timer jitter).
  static constexpr Clock::Duration k_wake_tolerance = std::chrono::milliseconds(5);

  // The first tick is due now. `clock` must outlive the timer.
  IntervalTimer(Clock& clock, Clock::Duration period);

  // Completes at the next tick and returns the time it fired. Cancellable (throws
  // operation_aborted; the schedule is unchanged). One waiter at a time.
  boost::asio::awaitable<Clock::TimePoint> tick();
  // Restarts the schedule: the next tick one full period from now.
  void reset();

  Clock::Duration period() const { return period_; }
  Clock::TimePoint next_tick() const { return next_; }

 private:
  Clock& clock_;
  Clock::Duration period_;
  Clock::TimePoint next_;
};

}  // namespace corvane
