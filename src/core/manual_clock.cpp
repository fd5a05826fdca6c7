/*
 * Keeps a hand-driven time and a queue of sleeping coroutines behind one mutex. A sleep first
 * registers the clock with a service of the coroutine's execution context, then parks in deadline
 * order; advancing moves the time and wakes sleepers from the front of the queue. Sleepers that
 * are still parked are dropped by the clock's destructor or by their context's shutdown, whichever
 * comes first. Coroutines own the shared state strongly and the context service holds it weakly,
 * so clock and context may be destroyed in either order.
 */
#include "core/manual_clock.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/detail/wait_queue.hpp"

namespace corvane {

namespace asio = boost::asio;

namespace {

struct Sleeper : detail::WaitEntry {
  Sleeper(Clock::TimePoint at, asio::execution_context* home) : deadline(at), context(home) {}
  Clock::TimePoint deadline;
  asio::execution_context* context;  // where the sleeper's coroutine runs
};

}  // namespace

class ManualClock::State : public detail::WaitState {
 public:
  class ContextWatch;

  explicit State(std::int64_t epoch) : epoch_millis_(epoch) {}

  TimePoint now() {
    std::lock_guard lock(mutex_);
    return now_;
  }
  Duration since_boot() {
    std::lock_guard lock(mutex_);
    return now_ - boot_;
  }
  std::int64_t epoch_millis() {
    std::lock_guard lock(mutex_);
    return epoch_millis_;
  }
  // Wakes nobody: deadlines are steady time, which this leaves alone.
  void set_epoch_millis(std::int64_t epoch) {
    std::lock_guard lock(mutex_);
    epoch_millis_ = epoch;
  }
  void abandon_waiters() { abandon({&sleepers_}); }
  void abandon_waiters_of(const asio::execution_context* context) {
    // The downcast holds because sleep_until is the only code that parks here, and it parks
    // nothing but Sleepers.
    abandon_if(sleepers_, [context](const detail::WaitEntry& entry) {
      return static_cast<const Sleeper&>(entry).context == context;
    });
  }

  std::size_t sleeper_count() {
    std::lock_guard lock(mutex_);
    return sleepers_.size();
  }

  void advance(Duration duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
    // The cast truncates toward zero, so a step of 2.5 ms would move the wall clock by 2 ms while
    // now_ moves by the full step.
    epoch_millis_ += std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    // The queue is kept in deadline order, so the due sleepers are at its front.
    while (!sleepers_.empty() && deadline_of(sleepers_.front()) <= now_) wake_front(sleepers_);
  }

  static boost::asio::awaitable<void> sleep_until(std::shared_ptr<State> self, TimePoint deadline);

 private:
  static TimePoint deadline_of(const std::shared_ptr<detail::WaitEntry>& entry) {
    return static_cast<const Sleeper&>(*entry).deadline;
  }

  // Must stay declared before now_, whose initializer reads it.
  TimePoint boot_{std::chrono::hours(1000)};
  TimePoint now_ = boot_ + std::chrono::hours(1);
  std::int64_t epoch_millis_;
  Queue sleepers_;
};

// Drops a context's sleepers when that context shuts down, while its executors still
// work. A parked sleeper holds its coroutine's completion handler, and destroying that
// handler posts to the coroutine's executor: were the sleepers left to the clock's own
// destructor, a clock that outlives its context (a test fixture's usual order) would do
// that against freed memory, a hang or a crash in teardown.
class ManualClock::State::ContextWatch final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit ContextWatch(asio::execution_context& context) : service(context) {}

  void watch(const std::shared_ptr<State>& state) {
    std::lock_guard lock(mutex_);
    // Forgets clocks that are gone, so a long-lived context doesn't collect dead entries.
    std::erase_if(clocks_, [](const std::weak_ptr<State>& c) { return c.expired(); });
    const bool known = std::any_of(clocks_.begin(), clocks_.end(), [&](const auto& c) {
      // Neither pointer ordering before the other means both share one control block, hence the
      // same clock; this compares without locking the weak pointer. Repeated sleeps on one clock
      // thus add a single entry.
      return !c.owner_before(state) && !state.owner_before(c);
    });
    if (!known) clocks_.push_back(state);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<State>> clocks;
    {
      std::lock_guard lock(mutex_);
      // The list is taken out under the lock and walked without it, so handlers destroyed below
      // don't run with this mutex held.
      clocks.swap(clocks_);
    }
    for (const auto& weak : clocks) {
      if (auto state = weak.lock()) state->abandon_waiters_of(&context());
    }
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<State>> clocks_;
};

boost::asio::awaitable<void> ManualClock::State::sleep_until(std::shared_ptr<State> self,
                                                        TimePoint deadline) {
  auto executor = co_await asio::this_coro::executor;
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  // Registers before parking, so a context that shuts down later finds this sleeper's clock.
  asio::use_service<ContextWatch>(context).watch(self);
  co_await self->park(
      self->sleepers_, std::make_shared<Sleeper>(deadline, &context),
      [&] { return deadline <= self->now_; },
      [&](Queue& queue) {
        // Finds the first strictly later deadline as the place to insert. With 10, 20, 30 queued,
        // a new 20 goes before 30 and so behind the older 20, which keeps equal deadlines in
        // arrival order.
        return std::find_if(queue.begin(), queue.end(),
                            [&](const auto& other) { return deadline_of(other) > deadline; });
      });
}

ManualClock::ManualClock(std::int64_t epoch_millis)
    : state_(std::make_shared<State>(epoch_millis)) {}

// Releasing state_ alone would not end the sleepers: each parked coroutine holds the state through
// its own shared_ptr, and the state's queue holds the coroutine.
ManualClock::~ManualClock() { state_->abandon_waiters(); }

Clock::TimePoint ManualClock::now() const { return state_->now(); }
Clock::Duration ManualClock::since_boot() const { return state_->since_boot(); }
std::int64_t ManualClock::epoch_millis() const { return state_->epoch_millis(); }
boost::asio::awaitable<void> ManualClock::sleep_until(TimePoint deadline) {
  return State::sleep_until(state_, deadline);
}
void ManualClock::advance(Duration duration) { state_->advance(duration); }
void ManualClock::set_epoch_millis(std::int64_t epoch_millis) {
  state_->set_epoch_millis(epoch_millis);
}
std::size_t ManualClock::sleeper_count() const { return state_->sleeper_count(); }

}  // namespace corvane
