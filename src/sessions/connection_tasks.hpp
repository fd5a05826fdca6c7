#pragma once
// ConnectionTaskRegistry: which session task serves each broker, when its loop last ran
// (loop heartbeat), when its broker last sent a packet (session heartbeat), whether a
// restart of it was asked for and has not happened yet (restart-pending, 60 s), and how
// often its client connected again by itself after a transient error (kept until the
// broker's session ends by itself, across restarts, for the diagnostics). All
// keyed by the broker key, compared byte for byte; times from the connections' clock.
// The supervisors judge a stuck broker by these tables; the session task keeps them up.
//
// Replacing or removing a task entry never aborts its task: only a caller that takes the
// handle out of the entry (`take_task`) does, so a task is aborted once. Every operation
// returns at once and may be called from any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "core/sharded_map.hpp"
#include "core/task.hpp"

namespace corvane::sessions {

// One broker's session task; shared so a holder can use it after it left the table.
struct ConnectionTaskEntry {
  std::mutex lock;  // held only while the handle is taken out
  Task<void> handle;
  // Who the task is (its session's stop notifier), so that a task that ends after a newer
  // one was started for its broker leaves the newer one's entries alone; none: unknown.
  std::shared_ptr<const void> owner;
};

class ConnectionTaskRegistry {
 public:
  explicit ConnectionTaskRegistry(Clock& clock) : clock_(clock) {}

  // Stores a new entry for the broker, replacing (not aborting) one stored before.
  void register_connection_task(const std::string& key, Task<void> task,
                                std::shared_ptr<const void> owner = nullptr);
  // The session task's first step: loop heartbeat now, no session heartbeat, no pending
  // restart.
  void on_connection_task_started(const std::string& key);
  // A packet came from the broker.
  void record_session_heartbeat(const std::string& key);
  // The session loop is running.
  void refresh_loop_heartbeat(const std::string& key);
  // The session's client connected to the broker again by itself, within one cycle.
  void note_client_reconnect(const std::string& key);
  // The broker leaves every table (its task ended, or the broker is gone).
  void on_connection_task_exiting(const std::string& key);
  // The session task `owner` ends by itself: the broker leaves every table, unless the
  // entry stored for it is another task's, started after this one, whose entries all
  // stay. Whether the broker's entries were removed.
  bool on_connection_task_exiting(const std::string& key, const std::shared_ptr<const void>& owner);

  // A flag older than 60 s is removed (one line) and no longer counts.
  bool is_restart_pending(const std::string& key);
  void mark_restart_pending(const std::string& key);
  void clear_restart_pending(const std::string& key);

  // Removes the broker's entry and aborts its task, if some caller has not done so yet.
  // Whether a task was aborted.
  bool remove_and_abort(const std::string& key);
  // Removes the broker's entry and hands its task to the caller (to abort and wait
  // for), if some caller has not taken it yet.
  std::optional<Task<void>> take_task(const std::string& key);
  // Shutdown: every task aborted, every table emptied.
  void abort_all();

  bool has_task(const std::string& key) const { return tasks_.contains(key); }
  std::optional<Clock::TimePoint> loop_heartbeat(const std::string& key) const {
    return loop_heartbeats_.get(key);
  }
  std::optional<Clock::TimePoint> session_heartbeat(const std::string& key) const {
    return session_heartbeats_.get(key);
  }
  std::uint64_t client_reconnects(const std::string& key) const {
    return client_reconnects_.get(key).value_or(0);
  }
  std::vector<std::pair<std::string, Clock::TimePoint>> loop_heartbeats() const {
    return loop_heartbeats_.snapshot();
  }
  // Forgets the broker's heartbeats and flag, not its task entry.
  void forget_supervision(const std::string& key);
  // Forgets the broker's heartbeats only: a restart under way keeps its flag.
  void forget_heartbeats(const std::string& key);

 private:
  static bool take_and_abort(const std::shared_ptr<ConnectionTaskEntry>& entry);
  // Every table but the task table.
  void forget_tracking(const std::string& key);

  Clock& clock_;
  ShardedMap<std::string, std::shared_ptr<ConnectionTaskEntry>> tasks_;
  ShardedMap<std::string, Clock::TimePoint> loop_heartbeats_;
  ShardedMap<std::string, Clock::TimePoint> session_heartbeats_;
  ShardedMap<std::string, Clock::TimePoint> restart_pending_;
  ShardedMap<std::string, std::uint64_t> client_reconnects_;
};

// Aborts the task and completes once it has ended or `grace` has passed on the clock,
// whichever comes first; the outcome is not looked at. Any executor.
boost::asio::awaitable<void> abort_and_wait(Clock& clock, Task<void> task, Clock::Duration grace);

}  // namespace corvane::sessions
