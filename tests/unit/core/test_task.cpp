/*
 * Checks the three ways a spawned task can end, by returning, by an abort or by an exception, and
 * what join and the state queries then report. Some tasks run on the threads of a Runtime, others
 * on an io_context that stands still until the test drives it, which makes their order
 * predictable. Sleeps use a ManualClock, so they end only when the test advances it or the task is
 * cancelled. The last test applies the same aborts to a whole group.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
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

// Has no way to return, so a task running it ends only by cancellation. It holds the clock by
// reference, so the clock must outlive the task.
asio::awaitable<void> sleep_forever(ManualClock& clock) {
  for (;;) co_await clock.sleep_for(1h);
}

TEST(Task, ReturnsItsValueToEveryJoin) {
  asio::io_context context;  // outlives the runtime, whose threads post to it
  Runtime runtime(2, 1);
  auto producer = spawn(runtime.executor(), []() -> asio::awaitable<int> { co_return 7; });
  // The joining coroutine runs on context while the producer runs on a runtime thread, so this
  // also covers a join across executors.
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
  // The task shares the context with the joins and makes no progress until the first of them runs
  // it.
  auto task = spawn(context.get_executor(), []() -> asio::awaitable<std::unique_ptr<int>> {
    co_return std::make_unique<int>(3);
  });
  auto first = testing::run_coroutine(context, task.join());
  ASSERT_TRUE(first);
  EXPECT_EQ(**first, 3);
  // A unique_ptr cannot be copied for each join, so the first one moved it out. A later join gets
  // an error, not a null pointer.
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
  // Abort only requests the end, so the test has to wait for it. The five seconds are an upper
  // limit and normally not used up.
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
      // Each post suspends the coroutine and queues it again, which gives the abort a point to
      // take effect.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
  });
  task.abort();  // queued behind the task's start
  // The start runs first and counts step 1, then its post lines up behind the abort. That pending
  // post may still complete and count step 2 before the abort is seen, hence the range from 1 to
  // 2.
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
    // Not reached, but it makes the lambda a coroutine. Without it the body would be an ordinary
    // function that throws while being called.
    co_return;
  });
  ASSERT_TRUE(task.join_for(5s));
  EXPECT_TRUE(task.ended_by_exception());
  EXPECT_EQ(task.exception_message(), "broken frame");
  auto joined = testing::run_coroutine(context, task.join());
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), "broken frame");
}

// A wait on the first of two operations (`||`) that an abort ends has both of them fail
// at once, which Asio reports as multiple exceptions: still the abort it was asked for,
// told by no panic. A real failure stays one, in an `||` or while the task is aborted.
TEST(Task, AnAbortThatEndsBothSidesOfAWaitIsAnAbortAndAFailureStaysAPanic) {
  using namespace asio::experimental::awaitable_operators;
  struct Case {
    const char* name;
    // Tells how the sleeps end: by an abort if true, otherwise by moving the clock one second on.
    bool abort;
    std::function<asio::awaitable<void>(ManualClock&)> work;
    TaskEnd end;
    const char* message;  // of an exception
  };
  const Case cases[] = {
      {"an abort of a wait on two sleeps", true,
       [](ManualClock& clock) -> asio::awaitable<void> {
         co_await (clock.sleep_for(1h) || clock.sleep_for(1h));
       },
       TaskEnd::aborted, ""},
      {"an abort of nested waits", true,
       [](ManualClock& clock) -> asio::awaitable<void> {
         co_await (clock.sleep_for(1h) || (clock.sleep_for(1h) || clock.sleep_for(2h)));
       },
       TaskEnd::aborted, ""},
      {"both sides failing by themselves", false,
       [](ManualClock& clock) -> asio::awaitable<void> {
         // A coroutine lambda reads its captures from the closure, so the closure must live until
         // the coroutine ends. As a local of the outer coroutine it does.
         const auto fail = [&clock]() -> asio::awaitable<void> {
           co_await clock.sleep_for(1s);
           throw std::runtime_error("broken frame");
         };
         // The operator waits for a first success, so one failure is not enough to end it. Both
         // sides fail here and their errors arrive together.
         co_await (fail() || fail());
       },
       TaskEnd::exception, "broken frame"},
      {"a failure while being aborted", true,
       [](ManualClock& clock) -> asio::awaitable<void> {
         const auto fail_when_cancelled = [&clock]() -> asio::awaitable<void> {
           try {
             co_await clock.sleep_for(1h);
           } catch (const std::exception&) {
             // The abort reaches the sleep as an exception, and this replaces it with a real
             // error. The task must then count as failed although it was being aborted.
             throw std::runtime_error("store left half written");
           }
         };
         co_await (fail_when_cancelled() || fail_when_cancelled());
       },
       TaskEnd::exception, "store left half written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime runtime(2, 1);
    ManualClock clock;
    ::testing::internal::CaptureStderr();
    auto task = spawn(runtime.executor(), [&]() { return c.work(clock); });
    // Both sides are asleep before anything else happens.
    for (int i = 0; i < 5000 && clock.sleeper_count() < 2; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GE(clock.sleeper_count(), 2u);
    if (c.abort) {
      task.abort();
    } else {
      clock.advance(1s);
    }
    const bool ended = task.join_for(5s);
    // Fetched before the next assertion, so the capture of stderr is over even if the task did not
    // end in time.
    const std::string reported = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(task.end(), c.end);
    EXPECT_EQ(task.exception_message(), c.message);
    if (c.end == TaskEnd::aborted) {
      EXPECT_EQ(reported.find("panic"), std::string::npos) << reported;
    } else {
      // The report names the source file where the task was spawned. The text stops at the colon,
      // so the line number may change.
      EXPECT_NE(reported.find(std::string("panic: task ended by an exception: ") + c.message +
                              " at tests/unit/core/test_task.cpp:"),
                std::string::npos)
          << reported;
    }
  }
}

TEST(TaskGroup, ShutdownCancelsWaitsThenAbortsTheStragglers) {
  Runtime runtime(2, 1);
  ManualClock clock;
  TaskGroup group;
  std::atomic<int> cooperative_ends = 0;
  for (int i = 0; i < 3; ++i) {
    // The token is copied into the lambda, while the counter is shared by reference and is atomic
    // because two threads may raise it.
    group.spawn(runtime.executor(), [&, token = group.token()]() -> asio::awaitable<void> {
      co_await token.cancelled();
      ++cooperative_ends;
    });
  }
  group.spawn(runtime.executor(), sleep_forever(clock));  // ignores the token
  EXPECT_EQ(group.size(), 4u);
  // The three cooperative tasks end on the cancel. The sleeper outlasts the 10 ms and has to be
  // aborted, which is what false reports.
  EXPECT_FALSE(group.shutdown(10ms));  // one needed the abort
  EXPECT_EQ(cooperative_ends.load(), 3);
  // A zero limit succeeds only if no task is left, so shutdown has also waited for the aborted
  // one.
  EXPECT_TRUE(group.wait_for(0ms));
}

}  // namespace
}  // namespace corvane
