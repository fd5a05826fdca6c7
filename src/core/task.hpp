#pragma once
// Task: a coroutine started on an executor (on its own strand) and the handle to it.
//
//   auto task = spawn(runtime.executor(), session_loop(token));
//   task.abort();                        // ends it at its next await point
//   if (!task.join_for(500ms)) ...       // the abort grace at shutdown
//
// A task ends in one of three ways: it returns, it is aborted (the operation_aborted
// raised at an await point after abort(), also when it ends both sides of an `||` wait
// at once), or an exception escapes it. An escaping exception is reported with
// log_panic and stays in the handle; the process goes on.
// Dropping the handle detaches the task: it keeps running.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "core/detail/one_shot.hpp"
#include "core/result.hpp"

namespace corvane {

namespace asio = boost::asio;

enum class TaskEnd { running, returned, aborted, exception };

namespace detail {

// What every task handle shares, whatever its result type.
class TaskCore : public std::enable_shared_from_this<TaskCore> {
 public:
  explicit TaskCore(asio::any_io_executor strand, std::source_location where)
      : strand_(std::move(strand)), where_(where) {}

  void abort();
  TaskEnd end() const;
  std::string exception_message() const;
  bool join_for(std::chrono::steady_clock::duration limit) const;
  asio::awaitable<void> wait_finished() const { return OneShot::wait(finished_); }

  // Called by the task's own coroutine on its strand when it ends. Classifies the
  // current exception (if any) and logs a panic for a real failure.
  void finish_returned();
  void finish_with_current_exception();

  asio::cancellation_slot slot() { return signal_.slot(); }
  const asio::any_io_executor& strand() const { return strand_; }
  Status outcome_as_status() const;

 private:
  void finish(TaskEnd end, std::string message);

  asio::any_io_executor strand_;
  std::source_location where_;
  asio::cancellation_signal signal_;  // touched on the strand only
  bool abort_requested_ = false;      // strand only
  bool done_on_strand_ = false;       // strand only

  mutable std::mutex mutex_;
  mutable std::condition_variable finished_cv_;
  TaskEnd end_ = TaskEnd::running;
  std::string message_;
  std::shared_ptr<OneShot> finished_ = OneShot::make();
};

}  // namespace detail

inline constexpr const char* k_task_aborted_text = "task aborted";

template <class T = void>
class Task {
 public:
  Task() = default;  // an empty handle; only valid() may be called

  bool valid() const { return core_ != nullptr; }

  // Asks the task to end: takes effect at its next await point (a task that never
  // awaits again runs on). Any thread; doing it twice, or after the end, does nothing.
  void abort() const { core_->abort(); }

  bool is_finished() const { return core_->end() != TaskEnd::running; }
  TaskEnd end() const { return core_->end(); }
  bool was_aborted() const { return core_->end() == TaskEnd::aborted; }
  bool ended_by_exception() const { return core_->end() == TaskEnd::exception; }
  // The escaped exception's what(); empty unless ended_by_exception().
  std::string exception_message() const { return core_->exception_message(); }

  // Blocks the calling thread until the task ends or `limit` passes; true if it ended.
  // Never call it from a coroutine or a worker thread of the task's executor.
  bool join_for(std::chrono::steady_clock::duration limit) const { return core_->join_for(limit); }

  // Completes when the task ends: its value (a copy; a move-only value goes to the
  // first join), or Err("task aborted") or Err(<exception message>). Any executor;
  // cancelling the join leaves the task running.
  // The awaitable holds the task's state, not this handle.
  asio::awaitable<Result<T>> join() const { return join_state(core_); }

 private:
  template <class Work>
  friend auto spawn(const asio::any_io_executor&, Work, std::source_location);

  struct State : detail::TaskCore {
    using TaskCore::TaskCore;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::mutex take_mutex;
    auto take_value() {
      std::lock_guard lock(take_mutex);
      return std::exchange(value, {});
    }
  };
  template <class Work>
  static asio::awaitable<void> body(std::shared_ptr<State> state, Work work);
  static asio::awaitable<Result<T>> join_state(std::shared_ptr<State> state);

  std::shared_ptr<State> core_;
};

namespace detail {
template <class Work>
struct TaskValue {
  using type = typename std::invoke_result_t<Work>::value_type;  // a callable making the coroutine
};
template <class T>
struct TaskValue<asio::awaitable<T>> {
  using type = T;
};
}  // namespace detail

// Starts `work` on a new strand of `executor` and returns its handle. `work` is an
// `awaitable<T>`, or a callable returning one: prefer the callable for a lambda with
// captures, as it is kept alive for as long as the coroutine runs (an invoked lambda's
// captures would die with the temporary). `where` names the spawn site in the panic
// report should the task end by an exception.
template <class Work>
auto spawn(const asio::any_io_executor& executor, Work work,
           std::source_location where = std::source_location::current()) {
  using T = typename detail::TaskValue<Work>::type;
  Task<T> task;
  auto strand = asio::any_io_executor(asio::make_strand(executor));
  task.core_ = std::make_shared<typename Task<T>::State>(strand, where);
  asio::co_spawn(
      strand, Task<T>::body(task.core_, std::move(work)),
      // The slot's handlers live in the state's signal and the spawn machinery
      // uses them until it completes: the state must outlive it.
      asio::bind_cancellation_slot(task.core_->slot(), [keep = task.core_](std::exception_ptr) {}));
  return task;
}

template <class T>
template <class Work>
asio::awaitable<void> Task<T>::body(std::shared_ptr<State> state, Work work) {
  try {
    auto coroutine = [&] {
      if constexpr (std::is_same_v<Work, asio::awaitable<T>>) {
        return std::move(work);
      } else {
        return work();
      }
    }();
    if constexpr (std::is_void_v<T>) {
      co_await std::move(coroutine);
    } else {
      state->value.emplace(co_await std::move(coroutine));
    }
  } catch (...) {
    state->finish_with_current_exception();
    co_return;
  }
  state->finish_returned();
}

template <class T>
asio::awaitable<Result<T>> Task<T>::join_state(std::shared_ptr<State> state) {
  co_await state->wait_finished();
  if constexpr (std::is_void_v<T>) {
    co_return state->outcome_as_status();
  } else {
    auto status = state->outcome_as_status();
    if (!status) co_return Err(status.error());
    if constexpr (std::is_copy_constructible_v<T>) {
      co_return *state->value;
    } else {
      // A move-only value goes to the first join; later joins find it taken.
      if (auto taken = state->take_value()) co_return std::move(*taken);
      co_return Err(std::string("task result already taken"));
    }
  }
}

}  // namespace corvane
