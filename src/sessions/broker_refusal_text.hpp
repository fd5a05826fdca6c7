#pragma once
// What the page is told when a unit's broker refuses this console past TLS: a CONNACK
// that refuses the connection, or a fault of the broker's that keeps ending it. Each
// says what to check, with the client's own words after.

#include <optional>
#include <string>
#include <string_view>

#include "mqtt/error.hpp"

namespace corvane::sessions {

// None for an error that is no refused CONNACK. `client_id` is the id the broker saw.
std::optional<std::string> connack_refusal_text(const mqtt::ConnectionError& error,
                                                std::string_view client_id);

// A fault that ended the connection again with the same cause soon after the client
// connected anew.
std::string repeated_fault_text(const mqtt::ConnectionError& error);

}  // namespace corvane::sessions
