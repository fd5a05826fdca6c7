#pragma once
// Runtime: the worker threads that run every coroutine (one io_context, N threads), one
// network thread of its own for the live connections, and a separate pool for blocking
// work (file I/O, key derivation, SQLite) so a slow call never stalls the network loops.
// Spawn coroutines through `spawn` (core/task.hpp): each task gets its own strand, so a
// coroutine never runs on two workers at once.
//
// The network thread runs an io_context of its own with a single thread: a read's
// messages are decrypted, decoded and handled on the thread that read them, and since no
// other thread takes from that context, nothing on that road wakes another thread (on the
// shared context every handler handed on wakes an idle worker). Every unit's broker
// session and MQTT client share that one thread: a handler there that blocks or runs long
// holds up every unit at once, and past the stall detector's 15 s it has every broker
// restarted together. So its work must not block (what blocks goes to the blocking pool,
// as everywhere) and must not run long; `network_executor` is watched (core/
// slow_handlers.hpp), which logs a handler that runs over 100 ms with its name.
//
// Work on a path the page named goes through `run_blocking_on_user_path`: such a path may
// be a file on a share that stopped answering, whose open() never returns, so that work
// may take all blocking threads but one, and the rest of the console keeps being answered.
// For the same reason `join_within` bounds the wait for the pools at shutdown.
//
// A blocking job fed by a coroutine (a payload's encryption, fed by its download) waits for
// input that a stopped runtime never delivers: the coroutine's handlers are dropped. Such a
// job registers with `on_stop` and is told to give up, so that `join` returns.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async_semaphore.hpp"

namespace corvane {

namespace asio = boost::asio;

// Runs `f` on `pool` and resumes the calling coroutine on its own executor with f's
// result; an exception thrown by `f` is rethrown in the coroutine. Not cancellable:
// once started, `f` runs to its end. Call from a coroutine on any executor.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(asio::any_io_executor pool, F f);

class Runtime {
  struct StopHooks;

 public:
  // Keeps a hook of `on_stop` registered for its life. Movable; may outlive the runtime.
  class StopRegistration {
   public:
    StopRegistration() = default;
    StopRegistration(StopRegistration&& other) noexcept = default;
    StopRegistration& operator=(StopRegistration&& other) noexcept;
    StopRegistration(const StopRegistration&) = delete;
    StopRegistration& operator=(const StopRegistration&) = delete;
    ~StopRegistration();

   private:
    friend class Runtime;
    StopRegistration(std::weak_ptr<StopHooks> hooks, std::uint64_t id)
        : hooks_(std::move(hooks)), id_(id) {}
    std::weak_ptr<StopHooks> hooks_;
    std::uint64_t id_ = 0;
  };

  // `worker_threads` 0 means one per hardware thread (at least two).
  explicit Runtime(std::size_t worker_threads = 0, std::size_t blocking_threads = 4);
  ~Runtime();  // stop(), join(), then every waiting handler dropped before any pool goes
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }
  // Watched for slow handlers, under the name "network" until a user names its own.
  asio::any_io_executor network_executor();
  asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }
  asio::io_context& io_context() { return io_; }
  std::size_t worker_count() const { return workers_.size(); }

  template <class F>
  asio::awaitable<std::invoke_result_t<F>> run_blocking(F f) {
    return corvane::run_blocking(blocking_executor(), std::move(f));
  }

  // `run_blocking` for work that opens, reads or writes a path the page named. It waits
  // (cancellably) while such work already holds all blocking threads but one.
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> run_blocking_on_user_path(F f) {
    auto waiting = user_paths_.acquire();
    auto permit = co_await std::move(waiting);
    auto pending = corvane::run_blocking(blocking_executor(), std::move(f));
    co_return co_await std::move(pending);
  }
  std::size_t user_path_threads() const { return user_path_threads_; }

  // Stops every pool: queued handlers are dropped, running ones finish. Any thread
  // except a worker may then join().
  void stop();
  void join();
  // join() that gives up after `bound`, answering false: a thread is still inside a call
  // that does not return. The threads are then left running; destroying the runtime would
  // wait for them, so a caller that gives up ends the process without unwinding.
  bool join_within(std::chrono::milliseconds bound);

  // Calls `stopped` once, on the thread that calls stop() (after the pools were told to
  // stop), or at once on this thread when the runtime has stopped already; not when the
  // registration was dropped before stop(). It may still be running while its registration
  // is dropped on another thread, so it owns what it touches. It must not block.
  [[nodiscard]] StopRegistration on_stop(std::function<void()> stopped);

 private:
  // A context whose waiting handlers can be dropped ahead of the context itself.
  template <class Context>
  struct Drainable : Context {
    using Context::Context;
    // Destroys every handler still queued or waiting (on a strand, a timer, a socket);
    // the context's services, its strands' among them, stay until it is destroyed.
    void drop_waiting_handlers() { this->shutdown(); }
  };

  Drainable<asio::io_context> io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running_;
  // One thread: the hint lets the context skip waking others for the work it hands on.
  Drainable<asio::io_context> network_{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_network_;
  std::thread network_thread_;
  Drainable<asio::thread_pool> blocking_;
  std::size_t user_path_threads_;
  AsyncSemaphore user_paths_;
  std::vector<std::thread> workers_;
  std::mutex join_mutex_;
  std::shared_ptr<StopHooks> stop_hooks_;
};

template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(asio::any_io_executor pool, F f) {
  using R = std::invoke_result_t<F>;
  using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
  // Named, as is the operation below: g++ 12 destroys a capturing lambda that is a
  // temporary of a co_await expression twice, and this one holds an executor.
  auto initiation = [pool](auto handler, F work) {
    auto home = asio::get_associated_executor(handler);
    // Counted as busy while `work` runs; handed back to the coroutine's own thread
    // rather than dropped here, where its executor may already be gone.
    auto busy = asio::prefer(home, asio::execution::outstanding_work.tracked);
    auto target = asio::prefer(home, asio::execution::outstanding_work.untracked);
    asio::post(pool, [work = std::move(work), target, busy = std::move(busy),
                      handler = std::move(handler)]() mutable {
      std::exception_ptr failure;
      std::optional<Value> value;
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          value.emplace(true);
        } else {
          value.emplace(work());
        }
      } catch (...) {
        failure = std::current_exception();
      }
      asio::post(target, [handler = std::move(handler), busy = std::move(busy),
                          failure = std::move(failure), value = std::move(value)]() mutable {
        std::move(handler)(failure, std::move(value));
      });
    });
  };
  auto operation = asio::async_initiate<decltype(asio::use_awaitable),
                                        void(std::exception_ptr, std::optional<Value>)>(
      std::move(initiation), asio::use_awaitable, std::move(f));
  auto outcome = co_await std::move(operation);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome);
}

}  // namespace corvane
