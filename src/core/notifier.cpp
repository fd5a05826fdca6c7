/*
 * Hands each single notification to the front of a queue of waiting coroutines, or keeps it as a
 * flag when the queue is empty. The flag and the queue share one mutex.
 */
#include "core/notifier.hpp"

#include "core/detail/wait_queue.hpp"

namespace corvane {

class Notifier::State : public detail::WaitState {
 public:
  void notify_one() {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      permit_ = true;
    } else {
      wake_front(waiters_);
    }
  }

  void notify_waiters() {
    std::lock_guard lock(mutex_);
    while (!waiters_.empty()) wake_front(waiters_);
  }

  void abandon_waiters() { abandon({&waiters_}); }

  std::size_t waiter_count() {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }

  static boost::asio::awaitable<void> notified(std::shared_ptr<State> self) {
    co_await self->park(self->waiters_, std::make_shared<detail::WaitEntry>(), [&] {
      // Testing the permit also consumes it, so one stored permit completes one wait.
      if (!self->permit_) return false;
      self->permit_ = false;
      return true;
    });
  }

 private:
  bool permit_ = false;
  Queue waiters_;
};

Notifier::Notifier() : state_(std::make_shared<State>()) {}
// Waiting coroutines hold the state too, so they must be dropped explicitly rather than left to
// state_'s release.
Notifier::~Notifier() { state_->abandon_waiters(); }
void Notifier::notify_one() { state_->notify_one(); }
void Notifier::notify_waiters() { state_->notify_waiters(); }
boost::asio::awaitable<void> Notifier::notified() { return State::notified(state_); }
std::size_t Notifier::waiter_count() const { return state_->waiter_count(); }

}  // namespace corvane
