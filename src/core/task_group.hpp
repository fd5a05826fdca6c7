#pragma once
// TaskGroup: the tasks of one owner, for an orderly shutdown: cancel them all through
// the group's token, give them a grace period to end on their own, then abort the rest.
//
//   group.spawn(ex, [token = group.token()]() -> asio::awaitable<void> { ... });
//   group.shutdown(2s);

#include <chrono>
#include <mutex>
#include <source_location>
#include <vector>

#include "core/cancellation.hpp"
#include "core/task.hpp"

namespace corvane {

class TaskGroup {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // The token the group's tasks watch; cancel() cancels it.
  CancellationToken token() const { return token_; }

  // Starts `work` (as core/task.hpp spawn) as a member of the group. Any thread.
  template <class Work>
  Task<void> spawn(const asio::any_io_executor& executor, Work work,
                   std::source_location where = std::source_location::current()) {
    auto task = corvane::spawn(executor, std::move(work), where);
    std::lock_guard lock(mutex_);
    std::erase_if(tasks_, [](const Task<void>& t) { return t.is_finished(); });
    tasks_.push_back(task);
    return task;
  }

  // Members not yet finished.
  std::size_t size() const;
  void cancel() { token_.cancel(); }
  void abort_all();
  // Blocks until every member has ended or `limit` passes; true if all ended.
  bool wait_for(Duration limit) const;
  // Cancels, waits up to `grace`, aborts what is left and waits up to `abort_grace`
  // for it. True when every member ended within `grace`, without an abort. Blocking:
  // call it from outside the runtime's workers.
  bool shutdown(Duration grace, Duration abort_grace = std::chrono::milliseconds(500));
  // From a coroutine: cancels the token, aborts every member and completes once each
  // has ended (an abort takes effect at the member's next await point). Any executor.
  asio::awaitable<void> stop();

 private:
  std::vector<Task<void>> snapshot() const;

  CancellationToken token_;
  mutable std::mutex mutex_;
  std::vector<Task<void>> tasks_;
};

}  // namespace corvane
