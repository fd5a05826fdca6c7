#pragma once
// What the trend-server client tests share: a clock whose pauses pass at once and are
// written down, and a client built against a simulated trend server.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/clock.hpp"
#include "trend_server/trend_server_client.hpp"

namespace corvane::trend_server::testing {

// Virtual time: a sleep moves it to the deadline at once and records the pause.
class PauseRecorder final : public Clock {
 public:
  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  Duration since_boot() const override { return now() - TimePoint(); }
  std::int64_t epoch_millis() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_boot()).count();
  }
  boost::asio::awaitable<void> sleep_until(TimePoint deadline) override {
    {
      std::lock_guard lock(mutex_);
      pauses_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now_));
      if (deadline > now_) now_ = deadline;
    }
    co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                               boost::asio::use_awaitable);
  }
  std::vector<std::chrono::milliseconds> pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  mutable std::mutex mutex_;
  TimePoint now_{std::chrono::hours(1)};
  std::vector<std::chrono::milliseconds> pauses_;
};

}  // namespace corvane::trend_server::testing
