#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/manual_clock.hpp"
#include "core/runtime.hpp"
#include "core/task.hpp"
#include "core/task_group.hpp"
#include "support/run_coroutine.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

asio::awaitable<void> sleep_forever(ManualClock& clock) {
  for (;;) co_await clock.sleep_for(1h);
}

TEST(Task, ReturnsItsValueToEveryJoin) {
  asio::io_context context;  // outlives the runtime, whose threads post to it
  Runtime runtime(2, 1);
  auto producer = spawn(runtime.executor(), []() -> asio::awaitable<int> { co_return 7; });
  auto joined = testing::run_coroutine(context, producer.join());
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, 7);
  EXPECT_TRUE(producer.is_finished());
  EXPECT_EQ(producer.end(), TaskEnd::returned);
  auto again = testing::run_coroutine(context, producer.join());  // finished: at once
  EXPECT_EQ(*again, 7);
}

TEST(Task, AMoveOnlyValueGoesToTheFirstJoin) {
  asio::io_context context;
  auto task = spawn(context.get_executor(), []() -> asio::awaitable<std::unique_ptr<int>> {
    co_return std::make_unique<int>(3);
  });
  auto first = testing::run_coroutine(context, task.join());
  ASSERT_TRUE(first);
  EXPECT_EQ(**first, 3);
  auto second = testing::run_coroutine(context, task.join());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "task result already taken");
}

TEST(Task, AbortEndsItAtTheAwaitItIsParkedIn) {
  Runtime runtime(2, 1);
  ManualClock clock;
  auto task = spawn(runtime.executor(), sleep_forever(clock));
  EXPECT_FALSE(task.join_for(5ms));  // the limit passes: it is still asleep
  EXPECT_FALSE(task.is_finished());
  task.abort();
  ASSERT_TRUE(task.join_for(5s));
  EXPECT_TRUE(task.was_aborted());
  EXPECT_FALSE(task.ended_by_exception());
  EXPECT_EQ(clock.sleeper_count(), 0u);  // its sleep left the clock's queue
  task.abort();                          // after the end: nothing happens
}

TEST(Task, AbortWhileRunningTakesEffectAtTheNextAwait) {
  asio::io_context context;
  std::atomic<int> steps = 0;
  auto task = spawn(context.get_executor(), [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 10; ++i) {
      ++steps;
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
  });
  task.abort();  // queued behind the task's start
  context.run();
  EXPECT_TRUE(task.was_aborted());
  EXPECT_GE(steps.load(), 1);
  EXPECT_LE(steps.load(), 2);
  auto joined = testing::run_coroutine(context, task.join());
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), "task aborted");
}

TEST(Task, AnExceptionEndsOnlyTheTaskAndIsReported) {
  asio::io_context context;
  Runtime runtime(2, 1);
  auto task = spawn(runtime.executor(), []() -> asio::awaitable<void> {
    throw std::runtime_error("broken frame");
    co_return;
  });
  ASSERT_TRUE(task.join_for(5s));
  EXPECT_TRUE(task.ended_by_exception());
  EXPECT_EQ(task.exception_message(), "broken frame");
  auto joined = testing::run_coroutine(context, task.join());
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), "broken frame");
}

TEST(TaskGroup, ShutdownCancelsWaitsThenAbortsTheStragglers) {
  Runtime runtime(2, 1);
  ManualClock clock;
  TaskGroup group;
  std::atomic<int> cooperative_ends = 0;
  for (int i = 0; i < 3; ++i) {
    group.spawn(runtime.executor(), [&, token = group.token()]() -> asio::awaitable<void> {
      co_await token.cancelled();
      ++cooperative_ends;
    });
  }
  group.spawn(runtime.executor(), sleep_forever(clock));  // ignores the token
  EXPECT_EQ(group.size(), 4u);
  EXPECT_FALSE(group.shutdown(10ms));  // one needed the abort
  EXPECT_EQ(cooperative_ends.load(), 3);
  EXPECT_TRUE(group.wait_for(0ms));
}

}  // namespace
}  // namespace corvane
