/*
 * Sends keep-alive pulses through the session's MQTT client and judges the link by what comes
 * back. A successful publish stores its send time in pending_ping_sent_; on_puback takes that
 * time, derives the round trip, clears the failure counts and may connect waiting devices. A
 * periodic pulse also starts a watchdog that shares the same time cell. Failed publishes raise the
 * per-device counts, and silence_rule combines those counts with the last publish times before it
 * disconnects a quiet device.
 */
#include "sessions/device_session.hpp"

#include <cstdio>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sessions/session_side_tasks.hpp"
#include "sessions/session_topics.hpp"

namespace corvane::sessions {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using nlohmann::json;
using namespace std::chrono_literals;

// A negative span gives 0, because casting it to unsigned would turn it into an enormous round
// trip.
std::uint64_t whole_millis(Clock::Duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

void DeviceSession::publish_pulse(bool periodic, bool initial) {
  json payload = json::object();
  payload["id"] = own_id_;
  payload["pulse"] = true;
  // Keys in declared order: "id" sorts before "pulse".
  const Status sent = client_->try_publish(std::string(k_topic_pulse), mqtt::QoS::at_least_once,
                                           false, payload.dump());
  if (!sent) {
    // A failed initial pulse is printed and nothing more; a failed periodic one also counts
    // against the devices.
    if (initial) std::printf("[MQTT] Failed to send initial pulse: %s\n", sent.error().c_str());
    if (periodic) {
      std::printf("[MQTT][PING] QoS1 ping publish failed: %s\n", sent.error().c_str());
      pulse_failed(sent.error());
    }
    return;
  }
  const Clock::TimePoint now = clock_.now();
  *pending_ping_sent_ = now;
  // The send time above moves with every pulse sent, while this one keeps the first pulse's time
  // until it is emptied.
  if (!awaiting_since_) awaiting_since_ = now;
  if (periodic) {
    // The capture avoids `this` and shares the time cell, so the watchdog sees when a PubAck
    // empties it or a newer pulse overwrites it.
    spawn_side([sessions = sessions_,
                watch = PingWatch{own_id_, own_name_, pending_ping_sent_, session_devices_},
                token = cycle_tasks_->token()]() -> awaitable<void> {
      co_await ping_watchdog_task(*sessions, watch, token);
    });
  }
}

void DeviceSession::pulse_failed(const std::string&) {
  const ToleranceTimings t = timings();
  for (const std::string& id : *session_devices_) {
    std::uint32_t count = 0;
    connections_.ping_failure_counts.upsert(id, [&](std::uint32_t& n) {
      // The count stops at its maximum, since wrapping to 0 would drop the device below the
      // threshold again.
      if (n < std::numeric_limits<std::uint32_t>::max()) ++n;
      count = n;
    });
    // With ping_failures at 3, counts 1 and 2 change nothing here and 3 marks the device down.
    // on_puback sets the count back to 0.
    if (count >= t.ping_failures) {
      sessions_->tolerance().extend_degraded_window(120);
      set_state(id, false, fmt::format("Ping publish failed {} times", count));
    }
  }
}

void DeviceSession::note_unit_answered() {
  const Clock::TimePoint now = clock_.now();
  connections_.pulse_last_seen.insert(own_id_, now);
  for (const std::string& id : *session_devices_) connections_.pulse_last_seen.insert(id, now);
}

awaitable<void> DeviceSession::on_puback(const mqtt::Event&) {
  auto& pending = *pending_ping_sent_;
  // The watchdog may already have emptied the cell, and a late PubAck then changes nothing.
  if (!pending) co_return;
  const Clock::TimePoint sent = *pending;
  pending.reset();
  const std::uint64_t rtt = whole_millis(clock_.now() - sent);
  // A round trip of 1200 ms is rated "poor" and also extends the degraded window.
  if (rtt > 1000) sessions_->tolerance().extend_degraded_window(120);
  const std::string quality(link_quality(rtt));
  for (const std::string& id : served_devices_) {
    json payload = json::object();
    payload["deviceId"] = id;
    payload["quality"] = quality;
    payload["rttMs"] = rtt;
    emit_text(sessions_->events(), "device_quality_updated", payload);
  }
  pub_ack_ready_ = true;
  boot_.pub_ack_seen = true;
  note_unit_answered();
  const ToleranceTimings t = timings();
  // Iterates over a copy, because the loop suspends in on_session_connected and the shared list
  // could change meanwhile.
  const std::vector<std::string> devices = *session_devices_;
  for (const std::string& id : devices) {
    connections_.ping_failure_counts.insert(id, 0);
    touch_link_activity(id);
    const auto role = validated_roles_.find(id);
    if (role == validated_roles_.end() || !boot_.complete() || !awaits_connect(id)) continue;
    // A unit session of the agent stands for a recent value: a quiet unit that signs in
    // through its agent is connected at its first pulse answer.
    const auto last = sessions_->tables().last_publish_at.get(id);
    const bool publishing =
        last && clock_.now() - *last <= std::chrono::seconds(t.disconnect_seconds);
    if (!publishing && !boot_.agent_session_ok) continue;
    std::printf("[MQTT][RECONNECT] Device %s passed PubAck readiness\n", id.c_str());
    co_await on_session_connected(id, id == own_id_ ? own_name_ : id, role->second);
  }
}

awaitable<void> DeviceSession::silence_rule() {
  const ToleranceTimings t = timings();
  const auto limit = std::chrono::seconds(t.disconnect_seconds);
  const Clock::TimePoint now = clock_.now();
  const std::vector<std::string> devices = *session_devices_;
  for (const std::string& id : devices) {
    bool silent = false;
    // A device with no recorded publish is measured from the start of its present link state; with
    // neither time it is not taken as silent.
    if (auto last = sessions_->tables().last_publish_at.get(id)) {
      silent = now - *last > limit;
    } else if (auto state = connections_.link_states.get(id)) {
      silent = now - state->since > limit;
    }
    if (!silent || !is_connected(id)) continue;
    const std::uint32_t count = connections_.ping_failure_counts.get(id).value_or(0);
    // Silence alone is not enough. With a limit of 30 s and ping_failures at 3, a device last
    // heard 31 s ago with 2 failures stays connected.
    if (count < t.ping_failures) continue;
    std::printf("[MQTT][SILENCE] Device %s is silent for %.1fs, marking as disconnected\n",
                id.c_str(), static_cast<double>(t.disconnect_seconds));
    // Boot readiness starts over for the whole session, and the new cycle start also restarts the
    // waits in boot_wait and saved_device_pass. Subscribing again below makes the broker resend
    // the retained values that readiness is built from.
    boot_.reset();
    cycle_started_at_ = now;
    pub_ack_ready_ = false;
    validated_roles_.erase(id);
    for (auto topic : {k_topic_login, k_topic_version, k_topic_app_id}) {
      (void)client_->try_subscribe(std::string(topic), mqtt::QoS::at_most_once);
    }
    set_state(id, false,
              fmt::format("Silent for {}s after {} ping failures", t.disconnect_seconds, count));
    co_await on_session_disconnected(id);
  }
}

}  // namespace corvane::sessions
