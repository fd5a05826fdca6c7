#pragma once
// The graceful MQTT shutdown once the main window has closed: the batch restart
// supervisor, then the batch loop and its watchdog (500 ms each before an abort), then
// every MQTT client asked to disconnect (DISCONNECT and TLS close_notify, 500 ms for
// all of them together), then the session notifiers woken and removed, the client
// handles, stored event loops and link states dropped, the session tasks aborted (and
// waited for, 1 s at most), the background monitors cancelled, the supervision tables
// cleared, and the devices that were connected recorded as disconnected in the groups
// file (writes begun within 1 s, each waited for to its end). Nothing is restarted
// afterwards and no connection event is sent.

#include <boost/asio/awaitable.hpp>

#include "sessions/mqtt_sessions.hpp"

namespace corvane::sessions {

inline constexpr Clock::Duration k_disconnect_grace = std::chrono::milliseconds(500);
// How long the aborted session tasks are waited for.
inline constexpr Clock::Duration k_session_stop_grace = std::chrono::seconds(1);
// How long the shutdown goes on beginning the writes that record the devices it leaves.
inline constexpr Clock::Duration k_disconnect_record_grace = std::chrono::seconds(1);

boost::asio::awaitable<void> on_main_window_closed(MqttSessions& sessions);

}  // namespace corvane::sessions
