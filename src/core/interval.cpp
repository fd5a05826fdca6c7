/*
 * Each tick sleeps until a stored due time and moves it only after waking, so a cancelled wait
 * leaves it in place.
 */
#include "core/interval.hpp"

#include <stdexcept>

namespace corvane {

IntervalTimer::IntervalTimer(Clock& clock, Clock::Duration period)
    : clock_(clock), period_(period), next_(clock.now()) {
  if (period <= Clock::Duration::zero())
    throw std::invalid_argument("interval period must be positive");
}

boost::asio::awaitable<Clock::TimePoint> IntervalTimer::tick() {
  const auto due = next_;
  const bool late_when_awaited = clock_.now() > due;
  co_await clock_.sleep_until(due);
  const auto fired = clock_.now();
  const bool late = late_when_awaited || fired > due + k_wake_tolerance;
  // With a 250 ms period and a tick due at 1000, firing at 1003 gives 1250, but at 1008 gives
  // 1258.
  next_ = late ? fired + period_ : due + period_;
  co_return fired;
}

void IntervalTimer::reset() { next_ = clock_.now() + period_; }

}  // namespace corvane
