#pragma once
// What the trend area's command files share: the managed trend-log state, answers from
// results, the diagnostic lines on standard output, blocking steps of task commands and
// the job lock. Private to the area.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/async_mutex.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "host/command_registry.hpp"
#include "records/record.hpp"
#include "trend/trend_log_state.hpp"

namespace corvane::trend {

inline std::shared_ptr<TrendLogState> state_of(host::CommandCall& call) {
  auto state = call.context.state().find<TrendLogState>();
  if (!state) throw std::logic_error("the trend-log state is not managed");
  return state;
}

template <class T>
host::CommandOutcome answer(Result<T> result) {
  if (!result) return host::command_error(std::move(result).error());
  return records::to_value(*result);
}

inline void print_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Awaits a blocking step; a worker that throws is answered as `join_text` followed by what
// it said. These coroutines keep what they await in named locals: the compiler mishandles
// temporaries inside a co_await expression.
template <class R>
boost::asio::awaitable<R> joined(boost::asio::awaitable<R> pending, std::string join_text) {
  std::optional<R> done;
  std::string failed;
  try {
    done.emplace(co_await std::move(pending));
  } catch (const std::exception& failure) {
    failed = failure.what();
  }
  if (!done) co_return Err(join_text + failed);
  co_return std::move(*done);
}

// A blocking step of a task.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> on_blocking_pool(Runtime& runtime,
                                                                 std::string join_text, F work) {
  return joined(runtime.run_blocking(std::move(work)), std::move(join_text));
}

template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> on_blocking_pool(host::CommandCall& call,
                                                                 std::string join_text, F work) {
  return on_blocking_pool(call.context.runtime(), std::move(join_text), std::move(work));
}

// A blocking step that opens a path the page named (Runtime::run_blocking_on_user_path).
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> on_user_path_pool(Runtime& runtime,
                                                                  std::string join_text, F work) {
  return joined(runtime.run_blocking_on_user_path(std::move(work)), std::move(join_text));
}

template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> on_user_path_pool(host::CommandCall& call,
                                                                  std::string join_text, F work) {
  return on_user_path_pool(call.context.runtime(), std::move(join_text), std::move(work));
}

// A point budget as the "[TrendLogs]" query lines write it: None, or Some(500).
inline std::string max_points_text(const std::optional<std::uint64_t>& max_points) {
  return max_points ? "Some(" + std::to_string(*max_points) + ")" : "None";
}

inline boost::asio::awaitable<AsyncMutex::Guard> job_lock(TrendLogState& state) {
  auto locking = state.trend_job_lock().lock();
  co_return co_await std::move(locking);
}

}  // namespace corvane::trend
