#pragma once
// What the page is told when a unit's broker refuses this console past TLS: a CONNACK
// that refuses the connection, a connection closed as soon as it was accepted, a connect
// left unanswered, or a fault of the broker's that keeps ending it. Each says what to
// check, with the client's own words after.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mqtt/error.hpp"
#include "sessions/tolerance_profile.hpp"

namespace corvane::sessions {

// None for an error that is no refused CONNACK. `client_id` is the id the broker saw.
std::optional<std::string> connack_refusal_text(const mqtt::ConnectionError& error,
                                                std::string_view client_id);

// A fault that ended the connection again with the same cause soon after the client
// connected anew, in words that fit its cause.
std::string repeated_fault_text(const mqtt::ConnectionError& error);

// The broker ended a connection right after its CONNACK had accepted it.
std::string closed_after_accept_text(const mqtt::ConnectionError& error);

// The broker did not answer the connect (its CONNACK, or the dial and handshake before
// it) within `connect_timeout_seconds`, the connect time-out of `profile`; the advice
// names how long the other profiles wait.
std::string unanswered_connect_text(const mqtt::ConnectionError& error,
                                    std::uint64_t connect_timeout_seconds,
                                    NetworkToleranceProfile profile);

}  // namespace corvane::sessions
