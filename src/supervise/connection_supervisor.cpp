/*
 * Compares the link states of all devices with what was last recorded, emits connection events for
 * differences, and drops cached values of devices that have been away too long. Two coroutines
 * drive this work on interval timers until their shutdown token is cancelled. Both work from a
 * snapshot of the link states, and the monitor keeps its own memory between passes.
 */
#include "supervise/connection_supervisor.hpp"

#include <set>
#include <vector>

#include "core/console_lines.hpp"
#include "core/interval.hpp"

namespace corvane::supervise {
namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

constexpr seconds k_settle{5};
constexpr seconds k_recent_disconnect{60};

// A start later than now counts as age zero. That can happen in a pass, which reads the clock
// before it takes the snapshot. Fractions are cut off: 59.9 s gives 59, still under the 60 s
// limit.
seconds whole_age(Clock::TimePoint since, Clock::TimePoint now) {
  return duration_cast<seconds>(now > since ? now - since : Clock::Duration::zero());
}

}  // namespace

void HealthMonitor::emit(const std::string& device_id, bool connected) {
  host::Value payload = host::Value::object();
  payload["connected"] = connected;
  payload["id"] = device_id;
  // The number is drawn as the event is built, so events carry numbers in the order they are
  // emitted here.
  payload["seq"] = connections_.next_connection_seq();
  (void)events_.emit(connected ? "device_connected" : "device_disconnected", std::move(payload));
}

void HealthMonitor::pass() {
  const auto now = connections_.clock().now();
  const auto snapshot = connections_.link_states.snapshot();
  // Devices already connected at the first pass are only recorded, so they cause no burst of
  // events.
  if (!baseline_) {
    for (const auto& [id, link] : snapshot) last_reported_[id] = link.connected;
    baseline_ = true;
    return;
  }
  std::set<std::string> present;
  for (const auto& [id, link] : snapshot) {
    present.insert(id);
    const auto known = last_reported_.find(id);
    if (whole_age(link.since, now) < k_settle) {
      last_reported_[id] = link.connected;
      continue;
    }
    // A device not seen before is announced only when connected; there is no earlier connection
    // whose end could be told.
    if (known == last_reported_.end()) {
      if (link.connected) emit(id, true);
      last_reported_[id] = link.connected;
      continue;
    }
    if (known->second != link.connected) {
      connections_.reported_connection_states.insert(id, link.connected);
      emit(id, link.connected);
      known->second = link.connected;
    }
  }
  // Devices that have left the link states. The iterator moves on either by ++it or by the result
  // of erase, never both.
  for (auto it = last_reported_.begin(); it != last_reported_.end();) {
    if (present.contains(it->first)) {
      ++it;
      continue;
    }
    connections_.reported_connection_states.remove(it->first);
    // Must come before the erase, which destroys the key passed here.
    if (it->second) emit(it->first, false);
    it = last_reported_.erase(it);
  }
}

std::size_t clean_up_value_cache(sessions::DeviceConnections& connections) {
  const auto now = connections.clock().now();
  std::set<std::string> keep;
  // An id that is missing from the link states is not kept either, so its values go at once.
  for (const auto& [id, link] : connections.link_states.snapshot()) {
    if (link.connected || whole_age(link.since, now) < k_recent_disconnect) keep.insert(id);
  }
  // The walk ends before anything is removed.
  std::vector<sessions::TopicKey> gone;
  for (auto& key : connections.values.cached_keys()) {
    if (!keep.contains(key.device_id)) gone.push_back(std::move(key));
  }
  std::size_t removed = 0;
  // Counts only the keys for which the cache confirms a removal.
  for (const auto& key : gone) removed += connections.values.forget_topic_value(key) ? 1 : 0;
  return removed;
}

// The shared pointer keeps the connections alive while the task runs; events is a plain reference
// and has to outlive it.
boost::asio::awaitable<void> health_monitor_task(
    std::shared_ptr<sessions::DeviceConnections> connections, host::Events& events,
    CancellationToken shutdown) {
  // Lives as long as the coroutine, so the first-pass rule applies once per task.
  HealthMonitor monitor(*connections, events);
  IntervalTimer interval(connections->clock(), k_health_interval);
  while (co_await shutdown.run_until_cancelled(interval.tick())) monitor.pass();
  say("[SUPERVISOR] Health monitor shutting down");
}

boost::asio::awaitable<void> cache_cleanup_task(
    std::shared_ptr<sessions::DeviceConnections> connections, CancellationToken shutdown) {
  IntervalTimer interval(connections->clock(), k_cache_cleanup_interval);
  while (co_await shutdown.run_until_cancelled(interval.tick())) clean_up_value_cache(*connections);
}

}  // namespace corvane::supervise
