/*
 * Checks the order in which the mutex, the read-write lock and the semaphore let waiters in, and
 * what an aborted waiter leaves behind. In the fixture tests holder() spawns a coroutine that
 * acquires, logs its name in `entered` and parks its guard in `releases`. Those coroutines advance
 * only when settle() polls the one io_context, so a test acts, settles and then reads `entered`.
 * One further test runs tasks on several worker threads to check mutual exclusion itself.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async_mutex.hpp"
#include "core/async_rwlock.hpp"
#include "core/async_semaphore.hpp"
#include "core/runtime.hpp"
#include "core/task.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Posts the rest of the coroutine to its own executor, so it suspends once and work already queued
// there can run in between.
asio::awaitable<void> yield_once() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// One name for unlock() and release(), chosen by the guard's type, so that holder() can serve all
// three kinds of lock.
void let_go(AsyncMutex::Guard& guard) { guard.unlock(); }
void let_go(AsyncRwLock::Guard& guard) { guard.unlock(); }
void let_go(AsyncSemaphore::Permit& permit) { permit.release(); }

// Single-threaded: what runs, and in which order, is fully determined.
struct LockTest : ::testing::Test {
  // `acquire` is called inside the coroutine, so nothing is requested before settle() runs it.
  // Holders spawned one after another reach the lock in that order.
  template <class Acquire>
  Task<void> holder(std::string name, Acquire acquire) {
    return spawn(context.get_executor(), [this, name, acquire]() -> asio::awaitable<void> {
      auto held = co_await acquire();
      entered.push_back(name);
      // std::function needs a copyable callable; the guard is moved into a shared_ptr so that the
      // closure can be copied without copying the guard. It also keeps the lock held after the
      // coroutine has ended.
      auto kept = std::make_shared<decltype(held)>(std::move(held));
      releases.push_back([kept] { let_go(*kept); });
    });
  }
  void settle() {
    // A context that ran out of work is stopped, and poll() would then return without running
    // anything until it is restarted.
    context.restart();
    context.poll();
  }
  // The index counts entries, not spawns: 0 is whoever got in first. at() throws if that holder
  // has not got in yet. A waiter that this lets in shows up in `entered` only after settle().
  void release(std::size_t index) { releases.at(index)(); }

  asio::io_context context;
  std::vector<std::string> entered;
  std::vector<std::function<void()>> releases;  // one per holder that got in, in order
};

TEST_F(LockTest, MutexHandsTheLockOverInArrivalOrder) {
  AsyncMutex mutex;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first);
  auto lock = [&] { return mutex.lock(); };
  auto a = holder("a", lock), b = holder("b", lock), c = holder("c", lock);
  settle();
  EXPECT_TRUE(entered.empty());
  EXPECT_FALSE(mutex.try_lock());

  first->unlock();
  settle();
  // Three are waiting, but one unlock lets in just one of them.
  EXPECT_EQ(entered, std::vector<std::string>{"a"});
  release(0);
  settle();
  release(1);
  settle();
  EXPECT_EQ(entered, (std::vector<std::string>{"a", "b", "c"}));
  release(2);
  EXPECT_TRUE(mutex.try_lock());
}

TEST_F(LockTest, MutexWaiterAbortedInTheQueueIsSkipped) {
  AsyncMutex mutex;
  auto first = mutex.try_lock();
  auto lock = [&] { return mutex.lock(); };
  auto a = holder("a", lock), b = holder("b", lock);
  settle();
  a.abort();
  settle();
  EXPECT_TRUE(a.was_aborted());
  first->unlock();
  settle();
  EXPECT_EQ(entered, std::vector<std::string>{"b"});
  // Index 0 is "b" here, as the aborted "a" never got in.
  release(0);
  EXPECT_TRUE(mutex.try_lock());  // nothing leaked
}

// Eight tasks add 200 each, so 1600 is reached only if no update is lost.
TEST(AsyncMutex, KeepsACounterConsistentAcrossWorkerThreads) {
  Runtime runtime(4, 1);
  AsyncMutex mutex;
  int counter = 0;  // deliberately plain: the mutex is what protects it
  std::vector<Task<void>> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.push_back(spawn(runtime.executor(), [&]() -> asio::awaitable<void> {
      for (int i = 0; i < 200; ++i) {
        auto guard = co_await mutex.lock();
        // The read and the write are kept apart by a suspension. Without the lock two tasks could
        // both read 10 and both write 11, losing one step.
        const int seen = counter;
        co_await yield_once();  // another task would see the half-done update
        counter = seen + 1;
      }
    }));
  }
  for (auto& task : tasks) ASSERT_TRUE(task.join_for(30s));
  EXPECT_EQ(counter, 1600);
}

TEST_F(LockTest, RwLockWaitingWriterHoldsBackLaterReaders) {
  AsyncRwLock lock;
  auto reading = lock.try_read();
  ASSERT_TRUE(reading);
  auto w = holder("w", [&] { return lock.write(); });
  settle();
  // The settle() before this puts the writer in the queue first; the order of arrival is what the
  // test is about.
  auto r = holder("r", [&] { return lock.read(); });
  settle();
  EXPECT_TRUE(entered.empty());   // the reader queued behind the writer
  EXPECT_FALSE(lock.try_read());  // and so does a non-waiting read

  reading->unlock();
  settle();
  EXPECT_EQ(entered, std::vector<std::string>{"w"});
  release(0);
  settle();
  EXPECT_EQ(entered, (std::vector<std::string>{"w", "r"}));
}

TEST_F(LockTest, RwLockLetsQueuedReadersInTogetherUpToTheNextWriter) {
  AsyncRwLock lock;
  auto writing = lock.try_write();
  ASSERT_TRUE(writing);
  auto read = [&] { return lock.read(); };
  auto r1 = holder("r1", read), r2 = holder("r2", read);
  auto w = holder("w", [&] { return lock.write(); });
  auto r3 = holder("r3", read);
  settle();
  writing->unlock();
  settle();
  EXPECT_EQ(entered, (std::vector<std::string>{"r1", "r2"}));
  // Index 0 is r1, the first of the two readers that got in together.
  release(0);
  settle();
  EXPECT_EQ(entered.size(), 2u);  // the writer waits for r2 as well
  release(1);
  settle();
  EXPECT_EQ(entered, (std::vector<std::string>{"r1", "r2", "w"}));
  release(2);
  settle();
  EXPECT_EQ(entered, (std::vector<std::string>{"r1", "r2", "w", "r3"}));
}

TEST_F(LockTest, RwLockAbortedWriterAtTheFrontLetsTheReadersBehindIt) {
  AsyncRwLock lock;
  auto reading = lock.try_read();
  auto w = holder("w", [&] { return lock.write(); });
  auto r = holder("r", [&] { return lock.read(); });
  settle();
  EXPECT_TRUE(entered.empty());
  w.abort();
  settle();
  EXPECT_TRUE(w.was_aborted());
  // The first read guard is still held, so "r" shares the lock with it; only the queued writer had
  // kept it out.
  EXPECT_EQ(entered, std::vector<std::string>{"r"});
}

// Permits go 2 in use, then 1 added, then 2 given back: 3 in total. The big request takes 2 and
// the small one 1, which leaves 0. At one free permit the small request would fit, but it must not
// pass the big one, or a large request could starve.
TEST_F(LockTest, SemaphoreServesALargeRequestBeforeLaterSmallOnes) {
  AsyncSemaphore semaphore(2);
  auto all = semaphore.try_acquire(2);
  ASSERT_TRUE(all);
  auto big = holder("big", [&] { return semaphore.acquire(2); });
  auto small = holder("small", [&] { return semaphore.acquire(1); });
  settle();
  EXPECT_FALSE(semaphore.try_acquire(1));  // queued requests come first

  semaphore.add_permits(1);
  settle();
  EXPECT_TRUE(entered.empty());  // one free permit: not enough for the front request
  all->release();                // three free now
  settle();
  EXPECT_EQ(entered, (std::vector<std::string>{"big", "small"}));
  EXPECT_EQ(semaphore.available(), 0u);
  release(0);
  release(1);
  EXPECT_EQ(semaphore.available(), 3u);
}

TEST_F(LockTest, SemaphoreAbortedFrontRequestLetsTheNextOneGo) {
  AsyncSemaphore semaphore(1);
  // Asks for 2 where only 1 exists, so it cannot be served and blocks the queue until it is
  // aborted.
  auto big = holder("big", [&] { return semaphore.acquire(2); });
  auto small = holder("small", [&] { return semaphore.acquire(1); });
  settle();
  EXPECT_TRUE(entered.empty());
  big.abort();
  settle();
  EXPECT_EQ(entered, std::vector<std::string>{"small"});
}

}  // namespace
}  // namespace corvane
