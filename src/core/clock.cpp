/*
 * Reads the system clocks for SystemClock, suspends a coroutine on an Asio timer, and hands out
 * one shared clock instance.
 */
#include "core/clock.hpp"

#include <time.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane {

namespace asio = boost::asio;

Clock::Duration SystemClock::since_boot() const {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  // The parts are added as nanoseconds before the cast, so 12 s and 500000000 ns give 12.5 s.
  return std::chrono::duration_cast<Duration>(std::chrono::seconds(ts.tv_sec) +
                                              std::chrono::nanoseconds(ts.tv_nsec));
}

std::int64_t SystemClock::epoch_millis() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

asio::awaitable<void> SystemClock::sleep_until(TimePoint deadline) {
  // The timer lives in the coroutine frame, so it outlasts the wait.
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

Clock& default_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace corvane
