/*
 * Checks the manual clock, which moves only when told to, and briefly the system clock. Sleepers
 * are coroutines on an io_context: a first poll() registers them with the clock, advance() makes
 * the due ones ready, and the next poll() resumes them. The tests read sleeper_count() to see that
 * finished, aborted and abandoned sleepers are gone from the clock.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/manual_clock.hpp"
#include "core/task.hpp"
#include "support/run_coroutine.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// The clock stands at 9 s, where nothing is due, then at 15 s, where both 10 s sleepers are, and
// then beyond an hour. The last step passes two deadlines at once, and they must still wake in
// order of deadline, not of start.
TEST(ManualClock, AdvanceWakesTheDueSleepersInDeadlineOrder) {
  asio::io_context context;
  ManualClock clock;
  std::vector<std::string> woke;
  auto sleeper = [&](std::string name, Clock::Duration d) {
    return spawn(context.get_executor(), [&, name, d]() -> asio::awaitable<void> {
      co_await clock.sleep_for(d);
      woke.push_back(name);
    });
  };
  // Started in this order; equal deadlines keep it.
  auto a = sleeper("30s", 30s), b = sleeper("10s-first", 10s), c = sleeper("20s", 20s),
       d = sleeper("10s-second", 10s);
  // Until this poll the coroutines have not run, so no deadline has been set.
  context.poll();
  EXPECT_EQ(clock.sleeper_count(), 4u);

  clock.advance(9s);
  context.poll();
  EXPECT_TRUE(woke.empty());

  clock.advance(6s);
  context.poll();
  EXPECT_EQ(woke, (std::vector<std::string>{"10s-first", "10s-second"}));

  clock.advance(1h);
  context.poll();
  EXPECT_EQ(woke, (std::vector<std::string>{"10s-first", "10s-second", "20s", "30s"}));
  EXPECT_EQ(clock.sleeper_count(), 0u);
}

TEST(ManualClock, AllAxesMoveTogetherAndAPastDeadlineCompletesAtOnce) {
  asio::io_context context;
  ManualClock clock(1'000'000);
  const auto start = clock.now();
  const auto booted = clock.since_boot();
  clock.advance(1500ms);
  EXPECT_EQ(clock.now() - start, 1500ms);
  EXPECT_EQ(clock.since_boot() - booted, 1500ms);
  // 1,000,000 ms at the start plus 1500 ms.
  EXPECT_EQ(clock.epoch_millis(), 1'001'500);
  clock.set_epoch_millis(5);  // the wall clock jumps; steady time does not
  EXPECT_EQ(clock.now() - start, 1500ms);

  // The deadline is 1.5 s in the past and nothing advances the clock any more, so this can
  // complete only without waiting.
  testing::run_coroutine(context, clock.sleep_until(start));
  EXPECT_EQ(clock.sleeper_count(), 0u);
}

TEST(ManualClock, AnAbortedSleeperLeavesTheQueue) {
  asio::io_context context;
  ManualClock clock;
  auto task = spawn(context.get_executor(), clock.sleep_for(10s));
  context.poll();
  EXPECT_EQ(clock.sleeper_count(), 1u);
  task.abort();
  context.poll();
  EXPECT_TRUE(task.was_aborted());
  EXPECT_EQ(clock.sleeper_count(), 0u);
}

// A fixture's clock usually outlives its runtime. The sleepers of a context that goes
// must go with it, while its executors still work, not later with the clock.
TEST(ManualClock, ASleeperGoesWithItsContextWhenTheClockOutlivesIt) {
  ManualClock clock;
  bool woke = false;
  {
    asio::io_context context;
    // The captured `woke` outlives the context, so it can still be read after the coroutine is
    // gone.
    spawn(context.get_executor(), [&]() -> asio::awaitable<void> {
      co_await clock.sleep_for(1h);
      woke = true;
    });
    context.poll();
    ASSERT_EQ(clock.sleeper_count(), 1u);
  }
  EXPECT_EQ(clock.sleeper_count(), 0u);
  // Moves past the one-hour deadline: a leftover sleeper would now be resumed on a context that no
  // longer exists.
  clock.advance(2h);
  EXPECT_FALSE(woke);
}

TEST(SystemClock, SleepsOnTheSteadyAxisAndReadsTheOtherClocks) {
  asio::io_context context;
  // static_cast does no check at run time; it relies on default_clock() returning a SystemClock.
  SystemClock& clock = static_cast<SystemClock&>(default_clock());
  const auto before = clock.now();
  testing::run_coroutine(context, clock.sleep_for(2ms));
  // Only a lower bound is tested, as a busy machine may wake the sleeper much later.
  EXPECT_GE(clock.now() - before, 2ms);
  EXPECT_GT(clock.since_boot(), 0s);
  const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // The two clocks are read one after the other, so they are allowed to differ by up to a second.
  EXPECT_LE(std::abs(clock.epoch_millis() - wall), 1000);
}

}  // namespace
}  // namespace corvane
