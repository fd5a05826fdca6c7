/*
 * Keeps the free permits and a queue of requests in a State shared by the semaphore, its permits
 * and its waiters. Returned and added permits both pass through give, which serves the queue from
 * the front as far as they reach.
 */
#include "core/async_semaphore.hpp"

#include "core/detail/wait_queue.hpp"

namespace corvane {

namespace {

struct PermitRequest : detail::WaitEntry {
  explicit PermitRequest(std::size_t n) : count(n) {}
  std::size_t count;
};

}  // namespace

class AsyncSemaphore::State : public detail::WaitState {
 public:
  explicit State(std::size_t permits) : permits_(permits) {}

  bool try_take(std::size_t count) {
    std::lock_guard lock(mutex_);
    return take_if_free(count);
  }

  // Example with 1 permit free and requests for 3 and 1 queued: giving 1 makes 2, too few for the
  // front, so both wait. Giving 2 more makes 4, which serves both and leaves 0.
  void give(std::size_t count) {
    std::lock_guard lock(mutex_);
    permits_ += count;
    grant();
  }

  std::size_t available() {
    std::lock_guard lock(mutex_);
    return permits_;
  }

  static boost::asio::awaitable<void> wait(std::shared_ptr<State> self, std::size_t count) {
    co_await self->park(self->waiters_, std::make_shared<PermitRequest>(count),
                        [&] { return self->take_if_free(count); });
  }

  void abandon_waiters() { abandon({&waiters_}); }

 private:
  bool take_if_free(std::size_t count) {
    // Free permits alone are not enough: a small request must not overtake a larger one already
    // queued.
    if (!waiters_.empty() || permits_ < count) return false;
    permits_ -= count;
    return true;
  }

  void grant() {
    while (!waiters_.empty()) {
      const auto wanted = static_cast<const PermitRequest&>(*waiters_.front()).count;
      if (permits_ < wanted) return;
      // Deducted here on the waiter's behalf, so nobody can take the permits before it resumes.
      permits_ -= wanted;
      wake_front(waiters_);
    }
  }

  // With 2 permits free, cancelling a front request for 3 lets a request for 2 behind it go.
  void after_cancel() override { grant(); }

  std::size_t permits_;
  Queue waiters_;
};

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    // Returns the permits held so far, using the old count_, before both fields are replaced.
    release();
    state_ = std::move(other.state_);
    count_ = other.count_;
  }
  return *this;
}

AsyncSemaphore::Permit::~Permit() { release(); }

void AsyncSemaphore::Permit::release() {
  if (auto state = std::move(state_)) state->give(count_);
}

AsyncSemaphore::AsyncSemaphore(std::size_t permits) : state_(std::make_shared<State>(permits)) {}
AsyncSemaphore::~AsyncSemaphore() { state_->abandon_waiters(); }

boost::asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire(std::size_t count) {
  return acquire_state(state_, count);
}

boost::asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire_state(
    std::shared_ptr<State> state, std::size_t count) {
  co_await State::wait(state, count);
  co_return Permit(std::move(state), count);
}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire(std::size_t count) {
  if (!state_->try_take(count)) return std::nullopt;
  return Permit(state_, count);
}

void AsyncSemaphore::add_permits(std::size_t count) { state_->give(count); }
std::size_t AsyncSemaphore::available() const { return state_->available(); }

}  // namespace corvane
