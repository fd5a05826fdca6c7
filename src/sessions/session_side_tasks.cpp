/*
 * Runs the waiting work of a session as separate coroutines that report through shared state or a
 * returned verdict. The watchdog sleeps, then reads the shared send time to decide whether its
 * pulse went unanswered, raising failure counts before it marks devices down. The login check asks
 * the stored-login hook, may start background recovery, polls until that ends or time runs out,
 * and then asks again. Hooks may be unset, and each use here tests for that.
 */
#include "sessions/session_side_tasks.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/console_lines.hpp"
#include "records/devices.hpp"
#include "sessions/connection_state.hpp"
#include "sessions/mqtt_sessions.hpp"
#include "sessions/session_topics.hpp"

namespace corvane::sessions {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

constexpr auto k_recovery_wait = 15s;
constexpr auto k_recovery_poll = 250ms;
// Serves both as the sleep and as the least age a pulse must have to be judged, so the two stay
// equal.
constexpr auto k_watchdog_delay = 1500ms;

}  // namespace

bool recoverable_rejection(const AgentVerdict& verdict) {
  constexpr std::array<std::string_view, 4> k_codes = {"CREDENTIAL_CHANGED", "SESSION_EXPIRED",
                                                       "NO_CREDENTIALS", "DEVICE_EXPIRED"};
  // The code counts for an invalid verdict alone; another kind carrying the same text starts no
  // recovery.
  if (verdict.kind != AgentVerdict::Kind::invalid) return false;
  for (auto code : k_codes) {
    if (verdict.code == code) return true;
  }
  return false;
}

namespace {

awaitable<AgentVerdict> check_once(MqttSessions& sessions, const std::string& ip) {
  if (const auto& check = sessions.hooks().check_stored_login) co_return co_await check(ip);
  // An unset hook reads as unavailable, not as a rejection, so the caller neither starts recovery
  // nor signs a device out.
  co_return AgentVerdict{AgentVerdict::Kind::unavailable, "INTERNAL",
                         "The authentication client is not running", 0};
}

// An unset hook answers no: recovery is then neither blocked nor running.
bool hook_says(const std::function<bool(const std::string&)>& hook, const std::string& ip) {
  return hook && hook(ip);
}

}  // namespace

awaitable<void> ping_watchdog_task(MqttSessions& sessions, PingWatch watch,
                                   CancellationToken cycle) {
  Clock& clock = sessions.clock();
  if (!co_await cycle.run_until_cancelled(clock.sleep_for(k_watchdog_delay))) co_return;
  auto& pending = *watch.pending_ping_sent;
  // Answered, or a newer pulse replaced it: that pulse's watchdog judges.
  if (!pending || clock.now() - *pending < k_watchdog_delay) co_return;
  auto& last_publish_at = sessions.tables().last_publish_at;
  // The unit was alive after the pulse.
  if (const auto own_last = last_publish_at.get(watch.own_id); own_last && *own_last > *pending) {
    pending.reset();
    co_return;
  }
  DeviceConnections& connections = sessions.connections();
  // Every device is counted before one is judged, so the failure is recorded even for those the
  // second loop skips.
  for (const std::string& id : *watch.session_devices) {
    connections.ping_failure_counts.upsert(id, [](std::uint32_t& n) {
      if (n < std::numeric_limits<std::uint32_t>::max()) ++n;
    });
  }
  for (const std::string& id : *watch.session_devices) {
    // Disconnected by the user since the session read its devices: it stays so.
    if (!connections.link_states.contains(id)) continue;
    const ToleranceTimings t = sessions.tolerance().tolerance_timings();
    const std::uint32_t count = connections.ping_failure_counts.get(id).value_or(0);
    if (count < t.ping_failures) continue;
    const auto last = last_publish_at.get(id);
    // A device with no recorded publish has no time to excuse it, so its count alone decides.
    if (last && clock.now() - *last <= std::chrono::seconds(t.silence_seconds)) continue;
    sessions.tolerance().extend_degraded_window(120);
    set_connection_state(connections, sessions.events(), id, watch.own_name, false,
                         fmt::format("Ping failure threshold ({} consecutive failures, silent {}s)",
                                     count, t.silence_seconds));
  }
  // Closes this pulse as failed; a PubAck arriving later finds the cell empty and does not clear
  // the counts just raised.
  pending.reset();
}

awaitable<void> periodic_validation_task(mqtt::MqttClient client) {
  const Status done =
      co_await client.subscribe(std::string(k_topic_login), mqtt::QoS::at_most_once);
  if (!done) say("[MQTT] Periodic validation subscribe failed: {}", done.error());
}

// The strings and the token are taken by value because the coroutine outlives the call that
// started it; sessions is a reference and must outlast it.
awaitable<std::optional<AgentVerdict>> credential_change_watcher(
    MqttSessions& sessions, std::string ip, std::optional<std::string> username,
    std::optional<std::string> password, CancellationToken cycle) {
  const SessionHooks& hooks = sessions.hooks();
  AgentVerdict verdict = co_await check_once(sessions, ip);
  if (recoverable_rejection(verdict) && !hook_says(hooks.recovery_blocked, ip)) {
    if (hooks.start_background_recovery) {
      records::Device device;
      device.ip_address = ip;
      device.username = std::move(username);
      device.password = std::move(password);
      hooks.start_background_recovery(device);
    }
    Clock& clock = sessions.clock();
    const Clock::TimePoint deadline = clock.now() + k_recovery_wait;
    // Sleeping 250 ms a round allows about 60 polls in 15 s. The loop does not watch the token, so
    // a cancelled cycle is noticed at the end.
    while (hook_says(hooks.recovery_running, ip) && clock.now() < deadline) {
      co_await clock.sleep_for(k_recovery_poll);
    }
    if (hook_says(hooks.recovery_running, ip)) {
      // Recovery outlasting the deadline replaces the rejection, so the session does not treat the
      // login as refused yet.
      verdict = AgentVerdict{AgentVerdict::Kind::recovering, {}, {}, 0};
    } else if (!hook_says(hooks.recovery_blocked, ip)) {
      // If recovery ended by becoming blocked, this second check is skipped and the first
      // rejection stands.
      verdict = co_await check_once(sessions, ip);
    }
  }
  if (cycle.is_cancelled()) co_return std::nullopt;
  co_return verdict;
}

}  // namespace corvane::sessions
