#pragma once
// The short tasks a broker session starts beside its event handling, so that their
// waiting never holds up the session: the judge of an unanswered keep-alive pulse, the
// re-request of the unit's retained login record, and the check of an agent unit's
// stored login (with background recovery given up to 15 s to repair it). Each does its
// work once and ends.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/cancellation.hpp"
#include "core/clock.hpp"
#include "mqtt/client.hpp"
#include "sessions/session_hooks.hpp"

namespace corvane::sessions {

class MqttSessions;

// An agent rejection that background recovery can repair: "CREDENTIAL_CHANGED",
// "SESSION_EXPIRED", "NO_CREDENTIALS" or "DEVICE_EXPIRED".
bool recoverable_rejection(const AgentVerdict& verdict);

// What the watchdog of one pulse shares with its session (whose strand it runs on).
struct PingWatch {
  std::string own_id;
  std::string own_name;
  // The send time of the pulse awaiting its PubAck; emptied by the PubAck.
  std::shared_ptr<std::optional<Clock::TimePoint>> pending_ping_sent;
  std::shared_ptr<std::vector<std::string>> session_devices;
};

// 1.5 s after a periodic pulse: when the pulse still awaits its PubAck and no newer one
// replaced it, and the own device published nothing since it was sent, every session
// device counts a failed ping; one with the profile's number of failures that has been
// silent longer than the profile allows is marked disconnected ("Ping failure threshold
// ({} consecutive failures, silent {}s)"). Ends at once when the cycle is cancelled.
boost::asio::awaitable<void> ping_watchdog_task(MqttSessions& sessions, PingWatch watch,
                                                CancellationToken cycle);

// Subscribes "ui/login" again, so the broker sends the retained record anew. The topic
// is never unsubscribed: the session itself holds it for the whole connection.
boost::asio::awaitable<void> periodic_validation_task(mqtt::MqttClient client);

// One check of the unit's stored login; when the unit says it no longer holds, lets
// background recovery run for up to 15 s (250 ms apart) and checks again. None when the
// cycle ended meanwhile (the verdict belongs to no session any more). Never fails.
boost::asio::awaitable<std::optional<AgentVerdict>> credential_change_watcher(
    MqttSessions& sessions, std::string ip, std::optional<std::string> username,
    std::optional<std::string> password, CancellationToken cycle);

}  // namespace corvane::sessions
