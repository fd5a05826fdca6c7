#pragma once
// ManualClock: a Clock for tests. Time stands still until advance() moves it; then every
// sleeper whose deadline has come is resumed, earliest deadline first (equal deadlines
// in the order they went to sleep). Sleeps started after advance() see the new time.

#include <cstdint>
#include <memory>

#include "core/clock.hpp"

namespace corvane {

class ManualClock final : public Clock {
 public:
  // Starts at an arbitrary steady time well away from zero, 1 h after boot, and at
  // `epoch_millis` on the wall clock.
  explicit ManualClock(std::int64_t epoch_millis = 1'765'000'000'000);
  // Coroutines still asleep are destroyed without resuming.
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  TimePoint now() const override;
  Duration since_boot() const override;
  std::int64_t epoch_millis() const override;
  boost::asio::awaitable<void> sleep_until(TimePoint deadline) override;

  // Moves all three axes forward by `duration` and resumes the sleepers that are due.
  void advance(Duration duration);
  // Sets the wall clock alone (steady time and boot time are untouched), as when the
  // user changes the system time.
  void set_epoch_millis(std::int64_t epoch_millis);
  // How many coroutines sleep on this clock now.
  std::size_t sleeper_count() const;

 private:
  class State;
  std::shared_ptr<State> state_;
};

}  // namespace corvane
