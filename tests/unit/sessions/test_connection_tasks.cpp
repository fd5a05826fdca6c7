// The connection-task registry: the 60 s restart-pending flag to the nanosecond, a task
// start that wipes what an earlier task left, tasks that are aborted only by the one
// caller that takes their handle out, and a replaced task whose end leaves every entry
// of the task that replaced it.

#include <gtest/gtest.h>

#include "core/manual_clock.hpp"
#include "core/runtime.hpp"
#include "sessions/connection_tasks.hpp"
#include "unit/sessions/session_fixture.hpp"

namespace corvane::sessions::testing {
namespace {

TEST(ConnectionTasks, RestartPendingExpiresAfterSixtySeconds) {
  ManualClock clock;
  ConnectionTaskRegistry registry(clock);
  EXPECT_FALSE(registry.is_restart_pending("10.0.0.5"));
  registry.mark_restart_pending("10.0.0.5");
  clock.advance(std::chrono::seconds(60));
  EXPECT_TRUE(registry.is_restart_pending("10.0.0.5"));    // exactly 60 s still counts
  EXPECT_FALSE(registry.is_restart_pending("10.0.0.5 "));  // another broker
  registry.mark_restart_pending("10.0.0.5");               // restarts the 60 s
  clock.advance(std::chrono::seconds(60) + std::chrono::nanoseconds(1));
  EXPECT_FALSE(registry.is_restart_pending("10.0.0.5"));
  EXPECT_FALSE(registry.is_restart_pending("10.0.0.5"));  // removed by the first query
}

TEST(ConnectionTasks, TaskStartLeavesOnlyTheNewLoopHeartbeat) {
  ManualClock clock;
  ConnectionTaskRegistry registry(clock);
  registry.record_session_heartbeat("b");
  registry.mark_restart_pending("b");
  clock.advance(std::chrono::seconds(5));
  registry.on_connection_task_started("b");
  EXPECT_EQ(registry.loop_heartbeat("b"), clock.now());
  EXPECT_FALSE(registry.session_heartbeat("b"));
  EXPECT_FALSE(registry.is_restart_pending("b"));
  registry.on_connection_task_exiting("b");
  EXPECT_FALSE(registry.loop_heartbeat("b"));
  registry.on_connection_task_exiting("nothing here");  // only its line
}

TEST(ConnectionTasks, ReplacedTasksRunOnAndATaskIsAbortedOnce) {
  ManualClock clock;
  Runtime runtime(2, 1);
  ConnectionTaskRegistry registry(clock);
  const auto sleeper = [&] {
    return spawn(runtime.executor(), [&clock]() -> boost::asio::awaitable<void> {
      co_await clock.sleep_for(std::chrono::hours(1));
    });
  };
  Task<void> first = sleeper();
  Task<void> second = sleeper();
  const auto first_owner = std::make_shared<int>(1);
  const auto second_owner = std::make_shared<int>(2);
  registry.register_connection_task("b", first, first_owner);
  registry.register_connection_task("b", second, second_owner);  // the first runs on
  registry.on_connection_task_started("b");
  // The first ends by itself: what the broker has in the tables is the second's.
  EXPECT_FALSE(registry.on_connection_task_exiting("b", first_owner));
  EXPECT_TRUE(registry.has_task("b"));
  EXPECT_TRUE(registry.loop_heartbeat("b"));
  EXPECT_TRUE(registry.remove_and_abort("b"));
  EXPECT_FALSE(registry.remove_and_abort("b"));
  ASSERT_TRUE(second.join_for(std::chrono::seconds(5)));
  EXPECT_TRUE(second.was_aborted());
  EXPECT_FALSE(first.is_finished());
  first.abort();
  ASSERT_TRUE(first.join_for(std::chrono::seconds(5)));
  runtime.stop();
  runtime.join();
}

}  // namespace
}  // namespace corvane::sessions::testing
