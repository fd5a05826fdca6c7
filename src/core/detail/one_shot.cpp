/*
 * The flag is changed by set(), and tested by a waiter before it queues, under one mutex, so no
 * wake-up falls between test and queue.
 */
#include "core/detail/one_shot.hpp"

namespace corvane::detail {

void OneShot::set() {
  std::lock_guard lock(mutex_);
  if (set_) return;
  set_ = true;
  while (!waiters_.empty()) wake_front(waiters_);
}

bool OneShot::is_set() {
  std::lock_guard lock(mutex_);
  return set_;
}

asio::awaitable<void> OneShot::wait(std::shared_ptr<OneShot> self) {
  auto* state = self.get();
  co_await state->park(state->waiters_, std::make_shared<WaitEntry>(),
                       [state] { return state->set_; });
}

}  // namespace corvane::detail
