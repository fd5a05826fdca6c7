#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include "core/interval.hpp"
#include "core/manual_clock.hpp"

#include "core/task.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

struct IntervalTest : ::testing::Test {
  // Starts waiting for the next tick; fired() says when (if) it came.
  void await_tick() {
    fired.reset();
    spawn(context.get_executor(),
          [this]() -> asio::awaitable<void> { fired = co_await interval.tick(); });
    settle();
  }
  void settle() {
    context.restart();
    context.poll();
  }
  std::optional<Clock::Duration> since_start() const {
    if (!fired) return std::nullopt;
    return *fired - start;
  }

  asio::io_context context;
  ManualClock clock;
  Clock::TimePoint start = clock.now();
  IntervalTimer interval{clock, 250ms};
  std::optional<Clock::TimePoint> fired;
};

TEST_F(IntervalTest, FirstTickAtOnceThenOnePerPeriod) {
  await_tick();
  EXPECT_EQ(since_start(), Clock::Duration(0ms));
  await_tick();
  EXPECT_FALSE(fired);
  clock.advance(249ms);
  settle();
  EXPECT_FALSE(fired);
  clock.advance(1ms);
  settle();
  EXPECT_EQ(since_start(), Clock::Duration(250ms));
  await_tick();
  clock.advance(250ms);
  settle();
  EXPECT_EQ(since_start(), Clock::Duration(500ms));
}

TEST_F(IntervalTest, ALateTickFiresAtOnceAndTheScheduleRestartsFromIt) {
  await_tick();          // t = 0, next due at 250
  clock.advance(600ms);  // the loop body ran long: 250 and 500 were missed
  await_tick();
  EXPECT_EQ(since_start(), Clock::Duration(600ms));  // at once, once: no catch-up burst
  await_tick();
  clock.advance(249ms);
  settle();
  EXPECT_FALSE(fired);  // not at 750: one full period after the late tick
  clock.advance(1ms);
  settle();
  EXPECT_EQ(since_start(), Clock::Duration(850ms));
}

TEST_F(IntervalTest, WakingWellAfterTheTickCountsAsLateToo) {
  await_tick();
  await_tick();  // sleeping until 250
  clock.advance(400ms);
  settle();
  EXPECT_EQ(since_start(), Clock::Duration(400ms));
  await_tick();
  clock.advance(249ms);
  settle();
  EXPECT_FALSE(fired);
  clock.advance(1ms);
  settle();
  EXPECT_EQ(since_start(), Clock::Duration(650ms));

  // Within the wake tolerance the schedule is kept.
  await_tick();
  clock.advance(253ms);
  settle();
  EXPECT_EQ(since_start(), Clock::Duration(903ms));
  await_tick();
  clock.advance(247ms);
  settle();
  EXPECT_EQ(since_start(), Clock::Duration(1150ms));
}

TEST_F(IntervalTest, ResetPutsTheNextTickOnePeriodAway) {
  await_tick();
  clock.advance(100ms);
  interval.reset();
  await_tick();
  clock.advance(249ms);
  settle();
  EXPECT_FALSE(fired);
  clock.advance(1ms);
  settle();
  EXPECT_EQ(since_start(), Clock::Duration(350ms));
}

}  // namespace
}  // namespace corvane
