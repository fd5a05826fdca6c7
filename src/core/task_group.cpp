/*
 * Aborts and waits work on a copy of the member list taken under the mutex, so spawning is not
 * blocked meanwhile, but a member added after the copy is missed by that pass.
 */
#include "core/task_group.hpp"

#include <algorithm>

namespace corvane {

std::vector<Task<void>> TaskGroup::snapshot() const {
  std::lock_guard lock(mutex_);
  return tasks_;
}

std::size_t TaskGroup::size() const {
  auto tasks = snapshot();
  return static_cast<std::size_t>(
      std::count_if(tasks.begin(), tasks.end(), [](const auto& t) { return !t.is_finished(); }));
}

void TaskGroup::abort_all() {
  for (const auto& task : snapshot()) task.abort();
}

bool TaskGroup::wait_for(Duration limit) const {
  // One deadline is shared by all members: with a limit of 2 s, a first join taking 1.5 s leaves
  // 0.5 s for the rest.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (const auto& task : snapshot()) {
    const auto left = std::max(Duration::zero(), deadline - std::chrono::steady_clock::now());
    if (!task.join_for(left)) return false;
  }
  return true;
}

bool TaskGroup::shutdown(Duration grace, Duration abort_grace) {
  cancel();
  if (wait_for(grace)) return true;
  abort_all();
  wait_for(abort_grace);
  return false;
}

asio::awaitable<void> TaskGroup::stop() {
  cancel();
  const auto tasks = snapshot();
  // Every abort is posted before the first join, so members wind down together, not one by one.
  for (const auto& task : tasks) task.abort();
  for (const auto& task : tasks) (void)co_await task.join();
}

}  // namespace corvane
