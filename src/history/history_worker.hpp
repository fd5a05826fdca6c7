#pragma once
// History database work on the runtime's blocking pool: every such step first waits, in
// arrival order, for one of the two permits of `HistoryState` and gives it back the moment
// the blocking work ends, so at most two history tasks touch databases at once.

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/async_semaphore.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "history/history_state.hpp"

namespace corvane::history {

// The text of a caught failure.
inline std::string describe_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Runs `step` (returning a Result) on the blocking pool holding one history permit until it
// ends. A permit that cannot be had is "History database: " and why; a step that throws is
// "History worker: " and why. Completes on the calling coroutine's executor.
template <class Step>
boost::asio::awaitable<std::invoke_result_t<Step>> run_history_work(HistoryState& state,
                                                                    Runtime& runtime, Step step) {
  using Outcome = std::invoke_result_t<Step>;
  std::shared_ptr<AsyncSemaphore::Permit> permit;
  try {
    auto taken = co_await state.permits().acquire();
    permit = std::make_shared<AsyncSemaphore::Permit>(std::move(taken));
  } catch (...) {
    co_return Outcome(Err("History database: " + describe_failure(std::current_exception())));
  }
  std::exception_ptr failure;
  auto work = [step = std::move(step), permit]() mutable {
    auto outcome = step();
    permit->release();
    return outcome;
  };
  try {
    auto outcome = co_await runtime.run_blocking(std::move(work));
    co_return outcome;
  } catch (...) {
    failure = std::current_exception();
  }
  co_return Outcome(Err("History worker: " + describe_failure(failure)));
}

}  // namespace corvane::history
