/*
 * Turns old session-loop heartbeats into broker restarts. A pass first collects the stalled
 * brokers and then restarts them one after another, so a slow restart holds back the next broker
 * and the next pass. A restart goes through fixed stages: load the saved devices, check the
 * network, end the old task, clear the broker's state, connect each device and leave a delayed
 * check behind. The pending mark, set around each restart, is what keeps other passes and the
 * network sweep away from the same broker.
 */
#include "supervise/stall_detector.hpp"

#include <cstdio>

#include "core/console_lines.hpp"
#include "core/interval.hpp"
#include "sessions/connection_state.hpp"

namespace corvane::supervise {
namespace {

using boost::asio::awaitable;
using std::chrono::duration_cast;
using std::chrono::seconds;

constexpr std::int64_t k_warning_age = 11;
// Ages are whole seconds, rounded down, and must exceed this value: a heartbeat 15.9 s old counts
// as 15 and only warns, while one of 16 s is a stall.
constexpr std::int64_t k_stall_threshold = 15;
constexpr Clock::Duration k_abort_grace = std::chrono::milliseconds(500);
constexpr Clock::Duration k_after_abort = std::chrono::milliseconds(50);
constexpr Clock::Duration k_before_reconnect = std::chrono::milliseconds(500);
constexpr Clock::Duration k_waiter_delay = std::chrono::seconds(20);

// Everything is taken by value, because this coroutine outlives the restart that spawned it by
// about 20 seconds.
awaitable<void> supervisor_reconnect_waiter(std::shared_ptr<sessions::MqttSessions> sessions,
                                            std::vector<records::Device> devices,
                                            std::function<void(const std::string&)> record) {
  co_await sessions->clock().sleep_for(k_waiter_delay);
  for (const auto& device : devices) {
    const auto link = sessions->connections().link_states.get(device.id);
    // A device without any link state counts as not connected and is marked like one whose link is
    // down.
    if (link && link->connected) continue;
    sessions::set_connection_state(sessions->connections(), sessions->events(), device.id,
                                   device.name, false, "Reconnect did not complete");
    if (record) record(device.id);
  }
}

// The restart of one stalled broker; the caller has marked its restart pending and clears
// the flag once this returns, whichever way.
awaitable<void> restart_broker(StallDetectorContext& c, const std::string& key, std::int64_t age) {
  auto& sessions = *c.sessions;
  auto& tables = sessions.tables();
  auto& connections = sessions.connections();
  // Groups that cannot be loaded or read say nothing about the broker's devices: its
  // task and tracking stay, and a later pass tries again.
  const sessions::GroupsLoad loaded = co_await sessions.load_groups_checked();
  if (!loaded) {
    // Which of the two: a file that cannot be opened wants another remedy than one whose
    // text is not a groups list.
    std::fprintf(stderr,
                 "[SUPERVISOR] Failed to %s for stalled broker %s: %s. Skipping reconnect.\n",
                 loaded.error().unreadable_text ? "parse groups data" : "load the groups file",
                 key.c_str(), loaded.error().text.c_str());
    co_return;
  }
  std::vector<records::Device> matched;
  // Copied out of the loaded groups, since the waiter needs the devices after this coroutine and
  // its groups are gone.
  for (const records::Device* device : (*loaded)->devices_at(key)) matched.push_back(*device);

  if (matched.empty()) {
    say("[SUPERVISOR] No devices found for stalled broker {}, cleaning up tracking", key);
    sessions.connection_tasks().forget_supervision(key);
    // The task is ended too: a dropped handle alone would leave it running unseen.
    if (auto task = sessions.connection_tasks().take_task(key))
      co_await sessions::abort_and_wait(sessions.clock(), *task, k_abort_grace);
    co_return;
  }
  // Checked before anything is torn down: the task and the heartbeat stay as they are, so a later
  // pass finds the broker stalled again and retries.
  if (!c.network.get()) {
    say("[SUPERVISOR] Network unavailable; deferring reconnect for {}", key);
    co_return;
  }
  host::Value restart = host::Value::object();
  restart["broker"] = key;
  restart["deviceCount"] = matched.size();
  restart["reason"] = fmt::format("Connection loop stalled for {}s", age);
  (void)sessions.events().emit("mqtt_connection_restart", std::move(restart));

  if (auto task = sessions.connection_tasks().take_task(key)) {
    say("[SUPERVISOR] Aborting stalled task for broker {}", key);
    co_await sessions::abort_and_wait(sessions.clock(), *task, k_abort_grace);
  }
  co_await sessions.clock().sleep_for(k_after_abort);

  // Cleared after the abort, as a loop still running could put entries back. The old heartbeat has
  // to go too, or the next pass could judge the new connection by it and restart the broker again.
  tables.connecting_ips.remove(key);
  sessions.connection_tasks().forget_heartbeats(key);
  connections.clients_by_broker.remove(key);
  {
    // The inner block releases the lock before the waits and connection attempts that follow.
    auto lock = co_await connections.connections_lock.lock();
    connections.event_loops.erase(key);
  }
  for (const auto& device : matched) sessions::mark_broker_disconnected(connections, device.id);
  say("[SUPERVISOR] Triggering reconnect for broker {} ({} devices)", key, matched.size());
  co_await sessions.clock().sleep_for(k_before_reconnect);

  // Affects only the messages. If the first of three devices fails, the second is reported as the
  // primary and the third as registered again. A failure never stops the remaining devices from
  // being tried.
  bool primary = true;
  for (const auto& device : matched) {
    const Status done = co_await c.connect_device(device);
    if (done && primary) {
      say("[SUPERVISOR] Reconnect initiated for broker {} via primary device {}", key, device.id);
      primary = false;
    } else if (done) {
      say("[SUPERVISOR] Re-registered device {} on broker {}", device.id, key);
    } else {
      say("[SUPERVISOR] Failed to reconnect device {} on broker {}: {}", device.id, key,
          done.error());
      sessions::set_connection_state(connections, sessions.events(), device.id, device.name, false,
                                     "Reconnect failed: " + done.error());
      if (c.record_disconnect_metadata) c.record_disconnect_metadata(device.id);
    }
  }
  // Spawned rather than awaited, so the 20 s wait does not hold up the pass or keep the broker
  // marked as pending.
  c.waiters.spawn(sessions.executor(),
                  [sessions = c.sessions, matched, record = c.record_disconnect_metadata] {
                    return supervisor_reconnect_waiter(sessions, matched, record);
                  });
}

}  // namespace

awaitable<void> stall_detector_pass(StallDetectorContext& c) {
  const auto now = c.sessions->clock().now();
  // Collected first and restarted afterwards, because a restart suspends and changes the heartbeat
  // table this loop walks.
  std::vector<std::pair<std::string, std::int64_t>> stalled;
  for (const auto& [key, beat] : c.sessions->connection_tasks().loop_heartbeats()) {
    // A heartbeat later than `now` gives age 0 instead of a negative one.
    const auto age =
        duration_cast<seconds>(now > beat ? now - beat : Clock::Duration::zero()).count();
    if (age <= k_stall_threshold) {
      if (age >= k_warning_age)
        say("[SUPERVISOR] Warning: broker {} heartbeat {}s ago (threshold={}s)", key, age,
            k_stall_threshold);
      continue;
    }
    // A restart of it is under way here or in the network sweep.
    if (c.sessions->connection_tasks().is_restart_pending(key)) continue;
    stalled.emplace_back(key, age);
  }
  auto& tasks = c.sessions->connection_tasks();
  for (const auto& [key, age] : stalled) {
    say("[SUPERVISOR] Connection loop STALLED for broker {} (no heartbeat for {}s > {}s "
        "threshold)",
        key, age, k_stall_threshold);
    // Marked before the first suspension in the restart, so other coroutines see it from the
    // start.
    tasks.mark_restart_pending(key);
    co_await restart_broker(c, key, age);
    tasks.clear_restart_pending(key);
  }
}

awaitable<void> stall_detector_task(std::shared_ptr<StallDetectorContext> context,
                                    CancellationToken shutdown) {
  IntervalTimer interval(context->sessions->clock(), k_stall_interval);
  // The token is watched here only while waiting for the tick; a pass that has begun is not cut
  // short by this loop.
  while (co_await shutdown.run_until_cancelled(interval.tick()))
    co_await stall_detector_pass(*context);
  say("[SUPERVISOR] MQTT connection supervisor shutting down");
}

}  // namespace corvane::supervise
