/*
 * Keeps the lock in a State shared by the AsyncMutex, its guards and its waiting coroutines, so a
 * guard can still unlock after the mutex object is gone. The flag and the queue change together
 * under mutex_.
 */
#include "core/async_mutex.hpp"

#include "core/detail/wait_queue.hpp"

namespace corvane {

class AsyncMutex::State : public detail::WaitState {
 public:
  bool try_lock() {
    std::lock_guard lock(mutex_);
    return take_if_free();
  }

  void unlock() {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      locked_ = false;
    } else {
      wake_front(waiters_);  // ownership passes on; locked_ stays set
    }
  }

  static boost::asio::awaitable<void> wait_for_lock(std::shared_ptr<State> self) {
    co_await self->park(self->waiters_, std::make_shared<detail::WaitEntry>(),
                        [&] { return self->take_if_free(); });
  }

  void abandon_waiters() { abandon({&waiters_}); }

 private:
  bool take_if_free() {
    // A newcomer is refused while anyone is queued, even if the lock is free.
    if (locked_ || !waiters_.empty()) return false;
    locked_ = true;
    return true;
  }

  bool locked_ = false;
  Queue waiters_;
};

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    // Gives up the lock held so far; overwriting state_ alone would leave it locked for good.
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

AsyncMutex::Guard::~Guard() { unlock(); }

void AsyncMutex::Guard::unlock() {
  // Moving state_ out empties the guard, so a second unlock or the destructor does nothing.
  if (auto state = std::move(state_)) state->unlock();
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}
AsyncMutex::~AsyncMutex() { state_->abandon_waiters(); }

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() { return lock_state(state_); }

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock_state(std::shared_ptr<State> state) {
  co_await State::wait_for_lock(state);
  co_return Guard(std::move(state));
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  if (!state_->try_lock()) return std::nullopt;
  return Guard(state_);
}

}  // namespace corvane
