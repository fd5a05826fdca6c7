/*
 * Checks that a cancellation token wakes its waiters, whichever copy they hold, and that an
 * operation raced against it yields its value or nothing. The first test cancels from a separate
 * thread while the waiters sit on a Runtime. The second drives one io_context by hand with a
 * ManualClock, so the sleep in the race cannot end by itself.
 */
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/cancellation.hpp"
#include "core/manual_clock.hpp"
#include "core/runtime.hpp"
#include "core/task.hpp"
#include "support/run_coroutine.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(CancellationToken, CancelFromAnotherThreadWakesEveryWaiterOfEveryCopy) {
  Runtime runtime(2, 1);
  CancellationToken token;
  std::vector<Task<void>> waiters;
  for (int i = 0; i < 3; ++i) {
    // Each task waits on its own copy, and another copy does the cancelling, so the test passes
    // only if copies share their state.
    waiters.push_back(spawn(runtime.executor(), [copy = token]() -> asio::awaitable<void> {
      co_await copy.cancelled();
    }));
  }
  EXPECT_FALSE(waiters[0].join_for(2ms));
  std::thread([token] { token.cancel(); }).join();
  for (auto& waiter : waiters) {
    ASSERT_TRUE(waiter.join_for(5s));
    EXPECT_EQ(waiter.end(), TaskEnd::returned);
  }
  EXPECT_TRUE(token.is_cancelled());
  token.cancel();  // idempotent
}

TEST(CancellationToken, RaceReturnsTheOperationsValueOrNothingWhenCancelled) {
  asio::io_context context;
  ManualClock clock;
  CancellationToken token;
  auto quick = testing::run_coroutine(
      context, token.run_until_cancelled([]() -> asio::awaitable<int> { co_return 5; }()));
  EXPECT_EQ(quick, std::optional<int>(5));

  // A sleep that never ends loses to the cancellation, and leaves the clock.
  auto racer = spawn(context.get_executor(), [&]() -> asio::awaitable<bool> {
    co_return co_await token.run_until_cancelled(clock.sleep_for(1h));
  });
  context.restart();
  context.poll();
  // The sleep must be registered before cancel(); otherwise this would test the case of a token
  // already cancelled.
  EXPECT_EQ(clock.sleeper_count(), 1u);
  token.cancel();
  context.restart();
  context.run();
  ASSERT_TRUE(racer.is_finished());
  EXPECT_EQ(racer.end(), TaskEnd::returned);
  EXPECT_EQ(clock.sleeper_count(), 0u);
  auto won = testing::run_coroutine(context, racer.join());
  EXPECT_FALSE(*won);

  // Already cancelled: the operation does not start.
  bool started = false;
  // Calling the lambda only creates the awaitable. Its body runs when awaited, so `started` shows
  // whether the operation was ever begun.
  auto late =
      testing::run_coroutine(context, token.run_until_cancelled([&]() -> asio::awaitable<void> {
        started = true;
        co_return;
      }()));
  EXPECT_FALSE(late);
  EXPECT_FALSE(started);
}

}  // namespace
}  // namespace corvane
