/*
 * Checks a bounded channel: refusal when full or closed, waiting in arrival order, draining after
 * close, and aborted receivers. The fixture's sender() and receiver() spawn one coroutine each on
 * a single io_context, and settle() lets them run until all are finished or waiting, which makes
 * the order in `received` exact. The last test moves numbers between worker threads and compares
 * sums instead, since order is not fixed there.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/channel.hpp"
#include "core/runtime.hpp"
#include "core/task.hpp"
#include "support/run_coroutine.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

struct ChannelTest : ::testing::Test {
  void settle() {
    // Needed before each poll(): a context that has run out of work stays stopped until restarted.
    context.restart();
    context.poll();
  }
  Task<void> receiver(std::string name) {
    return spawn(context.get_executor(), [this, name]() -> asio::awaitable<void> {
      auto got = co_await channel.receive();
      // A failed receive is logged as well, as in "c=closed:channel closed", so one list shows
      // both values and refusals.
      received.push_back(name + "=" + (got ? *got : "closed:" + got.error()));
    });
  }
  // The result has two layers: joining tells whether the task ran to its end, and the Status
  // inside tells whether the channel took the value.
  Task<Status> sender(std::string value) {
    return spawn(context.get_executor(), [this, value]() -> asio::awaitable<Status> {
      co_return co_await channel.send(value);
    });
  }

  asio::io_context context;
  // Two places: the third value sent without a receiver finds the channel full.
  Channel<std::string> channel{2};
  std::vector<std::string> received;
};

TEST_F(ChannelTest, TrySendReportsFullThenClosedAndKeepsTheValueOnFailure) {
  EXPECT_TRUE(channel.try_send(std::string("a")));
  EXPECT_TRUE(channel.try_send(std::string("b")));
  std::string third = "c";
  // std::move is only a cast; the string is emptied only if the channel really takes it, so a
  // caller can retry with the same value after a refusal.
  auto full = channel.try_send(std::move(third));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), TrySendError::full);
  EXPECT_EQ(describe(full.error()), "channel full");
  EXPECT_EQ(third, "c");  // not moved from
  EXPECT_EQ(channel.size(), 2u);

  channel.close();
  auto closed = channel.try_send(std::move(third));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), TrySendError::closed);
}

TEST_F(ChannelTest, SendWaitsWhileFullAndValuesArriveInOrder) {
  auto s1 = sender("1"), s2 = sender("2"), s3 = sender("3"), s4 = sender("4");
  settle();
  EXPECT_TRUE(s1.is_finished());
  EXPECT_TRUE(s2.is_finished());
  EXPECT_FALSE(s3.is_finished());  // full: waiting, in arrival order
  EXPECT_FALSE(s4.is_finished());

  auto r1 = receiver("r1");
  settle();
  EXPECT_TRUE(s3.is_finished());  // the oldest waiting sender took the free place
  EXPECT_FALSE(s4.is_finished());
  // The task handles are dropped at once, yet the receivers still run, as the list below shows.
  for (const char* name : {"r2", "r3", "r4"}) receiver(name);
  settle();
  EXPECT_EQ(received, (std::vector<std::string>{"r1=1", "r2=2", "r3=3", "r4=4"}));
  auto sent = testing::run_coroutine(context, s4.join());
  EXPECT_TRUE(sent && *sent);
}

// Two values fill the channel and the third sender waits. Closing fails that sender, while the two
// stored values can still be received; only then does a receiver get the error.
TEST_F(ChannelTest, CloseFailsWaitingSendersAndReceiversDrainFirst) {
  auto s1 = sender("1"), s2 = sender("2"), blocked = sender("3");
  settle();
  channel.close();
  settle();
  auto blocked_result = testing::run_coroutine(context, blocked.join());
  ASSERT_TRUE(blocked_result);
  ASSERT_FALSE(*blocked_result);
  EXPECT_EQ(blocked_result->error(), "channel closed");
  auto late = testing::run_coroutine(context, channel.send("4"));
  EXPECT_FALSE(late);

  for (const char* name : {"a", "b", "c"}) receiver(name);
  settle();
  EXPECT_EQ(received, (std::vector<std::string>{"a=1", "b=2", "c=closed:channel closed"}));
}

TEST_F(ChannelTest, WaitingReceiversAreServedInOrderAndAnAbortedOneTakesNothing) {
  auto a = receiver("a"), b = receiver("b"), c = receiver("c");
  settle();
  b.abort();
  settle();
  EXPECT_TRUE(b.was_aborted());
  // With "b" gone from the queue, "x" goes to "a" and "y" to "c". Had the aborted receiver kept
  // its place, "y" would be lost.
  EXPECT_TRUE(channel.try_send(std::string("x")));
  EXPECT_TRUE(channel.try_send(std::string("y")));
  settle();
  EXPECT_EQ(received, (std::vector<std::string>{"a=x", "c=y"}));
  channel.close();  // wakes nobody else; nothing left waiting
  settle();
  EXPECT_EQ(received.size(), 2u);
}

// 2000 values pass through 8 places, so senders have to wait for receivers. The numbers are
// distinct, since i stays below 1000, and their sum is 3,000,000 + 4 * 125,250 = 3,501,000. A lost
// value, or one delivered twice, changes the total.
TEST(Channel, CarriesEveryValueOnceBetweenWorkerThreads) {
  asio::io_context context;
  Runtime runtime(4, 1);
  Channel<int> channel(8);
  std::vector<Task<void>> producers;
  for (int p = 0; p < 4; ++p) {
    producers.push_back(spawn(runtime.executor(), [&, p]() -> asio::awaitable<void> {
      for (int i = 1; i <= 500; ++i) {
        auto sent = co_await channel.send(p * 1000 + i);
        if (!sent) throw std::runtime_error(sent.error());
      }
    }));
  }
  std::vector<Task<long>> consumers;
  for (int c = 0; c < 2; ++c) {
    consumers.push_back(spawn(runtime.executor(), [&]() -> asio::awaitable<long> {
      long sum = 0;
      while (auto value = co_await channel.receive()) sum += *value;
      co_return sum;
    }));
  }
  for (auto& producer : producers) ASSERT_TRUE(producer.join_for(30s));
  // Only after all producers are done: closing earlier would make their sends fail and throw. The
  // close is also what ends the consumers' loops, once the channel is drained.
  channel.close();
  long total = 0;
  for (auto& consumer : consumers) {
    auto sum = testing::run_coroutine(context, consumer.join());
    ASSERT_TRUE(sum);
    total += *sum;
  }
  long expected = 0;
  for (int p = 0; p < 4; ++p)
    for (int i = 1; i <= 500; ++i) expected += p * 1000 + i;
  EXPECT_EQ(total, expected);
}

}  // namespace
}  // namespace corvane
