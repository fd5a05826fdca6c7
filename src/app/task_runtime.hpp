#pragma once
// The asynchronous runtime the shell runs commands and background tasks on: worker
// threads for tasks and a separate pool for blocking work (files, databases, crypto).
// A thin layer over Asio so that the rest of the shell names only these calls.

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::app {

class TaskRuntime {
 public:
  // `workers` 0 means one per processor.
  explicit TaskRuntime(unsigned workers = 0, unsigned blocking_threads = 4);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::thread_pool& blocking_pool() { return blocking_; }

  // Ends every thread; tasks still queued never run. Idempotent.
  void stop();

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;
  boost::asio::thread_pool blocking_;
  bool stopped_ = false;
};

// Runs `fn` on the blocking pool and resumes on the caller's executor with its result.
// An exception of `fn` is rethrown to the caller. When the pool no longer runs work
// (shutdown) the caller is never resumed and its frame is dropped.
template <class F>
auto run_blocking(TaskRuntime& runtime, F fn)
    -> boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> {
  using R = std::invoke_result_t<F&>;
  co_return co_await boost::asio::co_spawn(
      runtime.blocking_pool(),
      [fn = std::move(fn)]() mutable -> boost::asio::awaitable<std::optional<R>> {
        co_return fn();
      },
      boost::asio::use_awaitable);
}

}  // namespace corvane::app
