#pragma once
// The update batch worker: live values reach the pages in batches, four times a
// second. A worker generation is one cancellation token shared by one batch loop and
// one watchdog. The loop drains at most 500 pending updates every 250 ms and emits one
// `device_data_batch` for all units (a pop-out window is sent only the pairs it holds
// under its label, so that it parses nothing it does not show); the watchdog (every 5 s) stops a
// loop that has not completed a tick for 6 s while topics are watched (a loop caught in its first
// tick: 6 s after that tick began); the one restart supervisor (every 500 ms) starts a new
// generation after such a stop, with a back-off, at most three times a minute before a 30 s
// cooldown.
//
// Starting and stopping never interleave: both hold `batch_start_lock`, then one slot
// at a time. All times are whole wall-clock seconds of the injected clock.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/async_mutex.hpp"
#include "core/cancellation.hpp"
#include "core/clock.hpp"
#include "core/task.hpp"
#include "host/events.hpp"
#include "sessions/batch_serializer.hpp"
#include "sessions/device_connections.hpp"

namespace corvane::sessions {

struct BatchTimings {
  Clock::Duration tick = std::chrono::milliseconds(250);
  std::size_t updates_per_tick = 500;
  std::uint32_t maintenance_every = 40;  // ticks
  Clock::Duration watchdog_tick = std::chrono::seconds(5);
  std::uint64_t stall_seconds = 6;
  Clock::Duration supervisor_tick = std::chrono::milliseconds(500);
  std::uint64_t restart_window_seconds = 60;
  std::uint32_t restarts_per_window = 3;
  Clock::Duration cooldown = std::chrono::seconds(30);
};

class BatchWorker {
 public:
  // Everything given must outlive the worker; its tasks run on `executor` and are
  // stopped by `stop_supervisor` and `stop_batch_worker` (the shutdown does both).
  BatchWorker(DeviceConnections& connections, host::Events& events, Clock& clock,
              boost::asio::any_io_executor executor, BatchTimings timings = {});
  BatchWorker(const BatchWorker&) = delete;
  BatchWorker& operator=(const BatchWorker&) = delete;

  // The setup hook's task: the first generation and the restart supervisor (a second
  // supervisor only when none runs).
  boost::asio::awaitable<void> start_mqtt_batching();
  // A new generation, unless a batch loop handle is still held (even of a loop that
  // has ended: a restart is always a stop, then a start).
  boost::asio::awaitable<void> start_batch_worker();
  // Cancels the generation and gives its loop and watchdog 500 ms each before they
  // are aborted; clears the worker id and the time stamps.
  boost::asio::awaitable<void> stop_batch_worker();
  // Ends the restart supervisor at once; nothing restarts a worker afterwards.
  boost::asio::awaitable<void> stop_supervisor();

  std::uint64_t generation() const { return generation_.load(); }
  std::optional<std::string> worker_id() const;
  std::uint64_t last_complete_secs() const { return last_complete_.load(); }
  bool loop_running() const;
  bool supervisor_running() const;

 private:
  boost::asio::awaitable<void> stop_locked();
  boost::asio::awaitable<void> batch_loop(CancellationToken token);
  boost::asio::awaitable<void> watchdog(CancellationToken token, std::uint64_t generation);
  boost::asio::awaitable<void> supervisor();
  // One tick after the interval fired; false when the generation was cancelled.
  bool run_tick(std::uint32_t tick, std::uint64_t started, const CancellationToken& token);
  void emit_batch(const std::vector<DeviceUpdateGroup>& groups);
  std::uint64_t now_secs() const;

  DeviceConnections& connections_;
  TopicValues& values_;
  host::Events& events_;
  Clock& clock_;
  boost::asio::any_io_executor executor_;
  BatchTimings timings_;

  AsyncMutex batch_start_lock_;
  mutable std::mutex slots_mutex_;  // each slot below, for one look or change at a time
  std::optional<CancellationToken> token_slot_;
  Task<void> worker_slot_;
  Task<void> watchdog_slot_;
  Task<void> supervisor_slot_;
  std::optional<std::string> worker_id_;

  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> last_start_{0};
  std::atomic<std::uint64_t> last_complete_{0};
  std::atomic<std::uint64_t> last_restart_{0};
  std::atomic<std::uint64_t> window_start_{0};
  std::atomic<std::uint32_t> restart_count_{0};
};

}  // namespace corvane::sessions
