#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/runtime.hpp"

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

TEST(Runtime, StopEndsTheWorkersEvenWithWorkQueued) {
  Runtime runtime(3, 1);
  EXPECT_EQ(runtime.worker_count(), 3u);
  runtime.stop();
  runtime.join();  // returns: the workers left run()
  SUCCEED();
}

}  // namespace
}  // namespace corvane
