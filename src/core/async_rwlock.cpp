/*
 * Counts readers and flags a writer in a State shared by the lock, its guards and its waiters.
 * Requests that cannot go at once queue up, and each release or cancelled wait runs grant, which
 * books the access for a request before waking it.
 */
#include "core/async_rwlock.hpp"

#include "core/detail/wait_queue.hpp"

namespace corvane {

namespace {

// Carries the kind of access wanted, so that grant can judge the front request while its coroutine
// sleeps.
struct LockRequest : detail::WaitEntry {
  explicit LockRequest(bool w) : writer(w) {}
  bool writer;
};

}  // namespace

class AsyncRwLock::State : public detail::WaitState {
 public:
  bool try_take(bool writer) {
    std::lock_guard lock(mutex_);
    return take_if_free(writer);
  }

  void release(bool writer) {
    std::lock_guard lock(mutex_);
    if (writer) {
      writer_ = false;
    } else {
      --readers_;
    }
    grant();
  }

  static boost::asio::awaitable<void> wait(std::shared_ptr<State> self, bool writer) {
    co_await self->park(self->waiters_, std::make_shared<LockRequest>(writer),
                        [&] { return self->take_if_free(writer); });
  }

  void abandon_waiters() { abandon({&waiters_}); }

 private:
  bool take_if_free(bool writer) {
    // Even a reader that could share with current readers is refused while the queue is not empty;
    // that keeps arrival order.
    if (!waiters_.empty() || writer_) return false;
    if (writer) {
      if (readers_ > 0) return false;
      writer_ = true;
    } else {
      ++readers_;
    }
    return true;
  }

  // Lets in the requests at the front that can go now: one writer, or a run of readers.
  void grant() {
    // Example with nothing held and read, read, write, read queued: both first readers enter and
    // readers_ becomes 2, then the writer stops the loop. It enters when the second of them
    // releases, and the last reader waits for it.
    while (!waiters_.empty() && !writer_) {
      const bool wants_write = static_cast<const LockRequest&>(*waiters_.front()).writer;
      if (wants_write) {
        if (readers_ > 0) return;
        writer_ = true;
        wake_front(waiters_);
        return;
      }
      ++readers_;
      wake_front(waiters_);
    }
  }

  // A cancelled writer may have been all that held back the readers behind it.
  void after_cancel() override { grant(); }

  bool writer_ = false;
  std::size_t readers_ = 0;
  Queue waiters_;
};

AsyncRwLock::Guard& AsyncRwLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
    // The kind must travel with the state, since release uses it to choose between clearing
    // writer_ and lowering readers_.
    writer_ = other.writer_;
  }
  return *this;
}

AsyncRwLock::Guard::~Guard() { unlock(); }

void AsyncRwLock::Guard::unlock() {
  if (auto state = std::move(state_)) state->release(writer_);
}

AsyncRwLock::AsyncRwLock() : state_(std::make_shared<State>()) {}
AsyncRwLock::~AsyncRwLock() { state_->abandon_waiters(); }

boost::asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::acquire(std::shared_ptr<State> state,
                                                                bool writer) {
  co_await State::wait(state, writer);
  co_return Guard(std::move(state), writer);
}

boost::asio::awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::read() {
  return acquire(state_, false);
}
boost::asio::awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::write() {
  return acquire(state_, true);
}

std::optional<AsyncRwLock::ReadGuard> AsyncRwLock::try_read() {
  if (!state_->try_take(false)) return std::nullopt;
  return Guard(state_, false);
}

std::optional<AsyncRwLock::WriteGuard> AsyncRwLock::try_write() {
  if (!state_->try_take(true)) return std::nullopt;
  return Guard(state_, true);
}

}  // namespace corvane
