/*
 * Tests how a Notifier hands wake-ups to waiting coroutines. The fixture spawns waiters on an
 * io_context that makes progress when the test drives it, on the test's own thread. A waiter
 * therefore joins the queue, and a notified one adds its name to woke, during settle(), which
 * makes the wake order repeatable.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "core/notifier.hpp"
#include "core/task.hpp"
#include "support/run_coroutine.hpp"

namespace corvane {
namespace {

struct NotifierTest : ::testing::Test {
  Task<void> waiter(std::string name) {
    return spawn(context.get_executor(), [this, name]() -> asio::awaitable<void> {
      co_await notifier.notified();
      woke.push_back(name);
    });
  }
  void settle() {
    // poll() leaves the context stopped when it runs out of work, and a stopped context runs
    // nothing until restart().
    context.restart();
    context.poll();
  }

  asio::io_context context;
  Notifier notifier;
  std::vector<std::string> woke;
};

TEST_F(NotifierTest, NotifyOneWithNobodyWaitingStoresExactlyOnePermit) {
  notifier.notify_one();
  notifier.notify_one();
  testing::run_coroutine(context, notifier.notified());  // takes the permit at once
  auto second = waiter("second");
  settle();
  EXPECT_TRUE(woke.empty());  // no second permit
  notifier.notify_one();
  settle();
  EXPECT_EQ(woke, std::vector<std::string>{"second"});
}

TEST_F(NotifierTest, WakesInArrivalOrderAndNotifyWaitersStoresNothing) {
  auto a = waiter("a"), b = waiter("b"), c = waiter("c");
  settle();
  EXPECT_EQ(notifier.waiter_count(), 3u);
  notifier.notify_one();
  settle();
  EXPECT_EQ(woke, std::vector<std::string>{"a"});
  notifier.notify_one();
  settle();
  EXPECT_EQ(woke, (std::vector<std::string>{"a", "b"}));
  notifier.notify_waiters();
  settle();
  EXPECT_EQ(woke, (std::vector<std::string>{"a", "b", "c"}));

  notifier.notify_waiters();  // nobody waits: no permit
  auto d = waiter("d");
  settle();
  EXPECT_FALSE(d.is_finished());
}

TEST_F(NotifierTest, AnAbortedWaiterLeavesTheQueueAndTheNotificationGoesOn) {
  auto a = waiter("a"), b = waiter("b");
  settle();
  // Here a is first in line; if it stayed queued after the abort, the single notification would be
  // spent on it and b would sleep on.
  a.abort();
  settle();
  EXPECT_TRUE(a.was_aborted());
  EXPECT_EQ(notifier.waiter_count(), 1u);
  notifier.notify_one();
  settle();
  EXPECT_EQ(woke, std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace corvane
