#include "core/manual_clock.hpp"

#include <algorithm>

#include "core/detail/wait_queue.hpp"

namespace corvane {

namespace {

struct Sleeper : detail::WaitEntry {
  explicit Sleeper(Clock::TimePoint at) : deadline(at) {}
  Clock::TimePoint deadline;
};

}  // namespace

class ManualClock::State : public detail::WaitState {
 public:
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
  void set_epoch_millis(std::int64_t epoch) {
    std::lock_guard lock(mutex_);
    epoch_millis_ = epoch;
  }
  void abandon_waiters() { abandon({&sleepers_}); }

  std::size_t sleeper_count() {
    std::lock_guard lock(mutex_);
    return sleepers_.size();
  }

  void advance(Duration duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
    epoch_millis_ += std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    // The queue is kept in deadline order, so the due sleepers are at its front.
    while (!sleepers_.empty() && deadline_of(sleepers_.front()) <= now_) wake_front(sleepers_);
  }

  static boost::asio::awaitable<void> sleep_until(std::shared_ptr<State> self, TimePoint deadline) {
    co_await self->park(
        self->sleepers_, std::make_shared<Sleeper>(deadline),
        [&] { return deadline <= self->now_; },
        [&](Queue& queue) {
          return std::find_if(queue.begin(), queue.end(),
                              [&](const auto& other) { return deadline_of(other) > deadline; });
        });
  }

 private:
  static TimePoint deadline_of(const std::shared_ptr<detail::WaitEntry>& entry) {
    return static_cast<const Sleeper&>(*entry).deadline;
  }

  TimePoint boot_{std::chrono::hours(1000)};
  TimePoint now_ = boot_ + std::chrono::hours(1);
  std::int64_t epoch_millis_;
  Queue sleepers_;
};

ManualClock::ManualClock(std::int64_t epoch_millis)
    : state_(std::make_shared<State>(epoch_millis)) {}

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
