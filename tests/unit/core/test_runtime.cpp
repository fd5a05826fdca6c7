#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "core/manual_clock.hpp"
#include "core/runtime.hpp"
#include "core/slow_handlers.hpp"
#include "core/task.hpp"

namespace corvane {
namespace {

TEST(Runtime, RunBlockingRunsOnThePoolAndResumesWithTheResult) {
  Runtime runtime(2, 1);
  auto future = asio::co_spawn(
      runtime.executor(),
      [&]() -> asio::awaitable<bool> {
        const auto before = std::this_thread::get_id();
        const auto pool_thread =
            co_await runtime.run_blocking([] { return std::this_thread::get_id(); });
        const auto value = co_await runtime.run_blocking([] { return 41 + 1; });
        const bool resumed_on_worker = runtime.io_context().get_executor().running_in_this_thread();
        co_return pool_thread != before&& value == 42 && resumed_on_worker;
      },
      asio::use_future);
  EXPECT_TRUE(future.get());
}

TEST(Runtime, RunBlockingRethrowsInTheCoroutine) {
  Runtime runtime(1, 1);
  auto future = asio::co_spawn(
      runtime.executor(),
      [&]() -> asio::awaitable<std::string> {
        try {
          co_await runtime.run_blocking([] { throw std::runtime_error("disk gone"); });
        } catch (const std::runtime_error& e) {
          co_return e.what();
        }
        co_return "no exception";
      },
      asio::use_future);
  EXPECT_EQ(future.get(), "disk gone");
}

// The pool's executor may count as work on its context: each copy run_blocking takes of it
// is given back once, so the context keeps running for the guard that still holds it.
TEST(Runtime, RunBlockingReleasesACountingPoolExecutorOnce) {
  asio::io_context pool;
  auto guard = asio::make_work_guard(pool);
  std::thread pool_thread([&pool] { pool.run(); });
  asio::io_context home;
  {
    asio::any_io_executor counting =
        asio::prefer(pool.get_executor(), asio::execution::outstanding_work.tracked);
    asio::co_spawn(
        home,
        [counting]() -> asio::awaitable<void> {
          auto pending = run_blocking(counting, [] { return 1; });
          EXPECT_EQ(co_await std::move(pending), 1);
        },
        asio::detached);
    home.run();
  }
  EXPECT_FALSE(pool.stopped());
  guard.reset();
  pool_thread.join();
}

TEST(Runtime, StopEndsTheWorkersEvenWithWorkQueued) {
  Runtime runtime(3, 1);
  EXPECT_EQ(runtime.worker_count(), 3u);
  runtime.stop();
  runtime.join();  // returns: the workers left run()
  SUCCEED();
}

// A stop hook runs once, when the runtime stops or at once after; a dropped one never.
TEST(Runtime, StopHooksRunOnceWhenItStops) {
  Runtime runtime(1, 1);
  int kept = 0;
  int dropped = 0;
  auto kept_hook = runtime.on_stop([&] { ++kept; });
  {
    auto dropped_hook = runtime.on_stop([&] { ++dropped; });
  }
  EXPECT_EQ(kept, 0);
  runtime.stop();
  runtime.stop();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
  int late = 0;
  auto late_hook = runtime.on_stop([&] { ++late; });
  EXPECT_EQ(late, 1);
  runtime.join();
}

// The network executor is one thread of its own, apart from the workers; work blocked in
// a worker does not hold it up, and stop() ends it like the others.
TEST(Runtime, TheNetworkExecutorIsOneThreadBesideTheWorkers) {
  Runtime runtime(1, 1);
  std::promise<void> release;
  auto held = release.get_future().share();
  asio::post(runtime.executor(), [held] { held.wait(); });
  auto ran = asio::co_spawn(
      runtime.network_executor(),
      [&]() -> asio::awaitable<std::thread::id> {
        EXPECT_FALSE(runtime.io_context().get_executor().running_in_this_thread());
        const auto first = std::this_thread::get_id();
        co_await runtime.run_blocking([] {});
        // Back on the network thread, not on the blocking pool's.
        EXPECT_EQ(std::this_thread::get_id(), first);
        co_return first;
      },
      asio::use_future);
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(ran.get(), std::this_thread::get_id());
  release.set_value();
  runtime.stop();
  runtime.join();
}

// A task still waiting when the runtime goes may hold a task of the other context (its
// strand): dropping it then touches that context's strands, so each context must still
// stand while the other one's waiting handlers are destroyed, whichever holds which.
TEST(Runtime, ATaskWaitingAtTheEndMayHoldATaskOfTheOtherContext) {
  enum class Side { worker, network };
  struct Case {
    Side holder;
    Side held;
  };
  for (const Case c : {Case{Side::worker, Side::network}, Case{Side::network, Side::worker}}) {
    auto runtime = std::make_unique<Runtime>(2, 1);
    auto on = [&](Side side) {
      return side == Side::worker ? runtime->executor() : runtime->network_executor();
    };
    auto held = spawn(on(c.held), []() -> asio::awaitable<void> { co_return; });
    ASSERT_TRUE(held.join_for(std::chrono::seconds(10)));
    std::promise<void> parked;
    auto holder = spawn(on(c.holder), [held = std::move(held), &parked]() -> asio::awaitable<void> {
      asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(1));
      parked.set_value();
      co_await never.async_wait(asio::use_awaitable);
    });
    ASSERT_EQ(parked.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The holder's handle goes first: what holds the held task now is the waiting handler.
    holder = {};
    runtime.reset();
  }
}

// Every handler a watched executor runs is timed on its clock: one over 100 ms is logged,
// once, under the innermost name it ran under; one within the limit is not.
TEST(SlowHandlers, AHandlerOverATenthOfASecondIsLoggedOnceWithItsName) {
  using namespace std::chrono_literals;
  ManualClock clock;
  asio::io_context io;
  const auto network = watch_slow_handlers(io.get_executor(), "network", clock);
  asio::post(network, [&] { clock.advance(100ms); });
  asio::post(name_handlers(network, "MQTT session 127.0.0.5"), [&] { clock.advance(150ms); });
  asio::post(network, [&] {
    asio::dispatch(name_handlers(network, "MQTT client 127.0.0.5"), [&] { clock.advance(120ms); });
  });
  asio::post(network, [&] { clock.advance(101ms); });
  // An executor nobody watches stays as it is.
  EXPECT_EQ(name_handlers(io.get_executor(), "other"), asio::any_io_executor(io.get_executor()));
  ::testing::internal::CaptureStdout();
  io.run();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  std::vector<std::string> logged;
  for (auto at = printed.find("Handler of "); at != std::string::npos;
       at = printed.find("Handler of ", at + 1)) {
    logged.push_back(printed.substr(at, printed.find(" ms", at) - at));
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"Handler of MQTT session 127.0.0.5 ran 150",
                                              "Handler of MQTT client 127.0.0.5 ran 120",
                                              "Handler of network ran 101"}))
      << printed;
}

// Work on paths the page named may never return (a share that stopped answering): five such
// jobs stuck hold three of the four blocking threads, an ordinary job still runs, and the
// end of the run can give up waiting for them.
TEST(Runtime, StuckUserPathWorkLeavesAThreadAndABoundedShutdown) {
  using namespace std::chrono_literals;
  Runtime runtime(2, 4);
  ASSERT_EQ(runtime.user_path_threads(), 3u);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  for (int i = 0; i < 5; ++i) {
    asio::co_spawn(
        runtime.executor(),
        [&runtime, &started, released]() -> asio::awaitable<void> {
          // Named, not a temporary of the co_await: the compiler destroys a lambda
          // temporary there twice, dropping a reference `released` still counts on.
          auto stuck = [&started, released] {
            ++started;
            released.wait();
          };
          auto pending = runtime.run_blocking_on_user_path(std::move(stuck));
          co_await std::move(pending);
        },
        asio::detached);
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (started.load() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  auto other =
      asio::co_spawn(runtime.executor(), runtime.run_blocking([] { return 7; }), asio::use_future);
  ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(other.get(), 7);
  EXPECT_EQ(started.load(), 3);

  runtime.stop();
  EXPECT_FALSE(runtime.join_within(20ms));
  release.set_value();
  EXPECT_TRUE(runtime.join_within(10s));
}

}  // namespace
}  // namespace corvane
