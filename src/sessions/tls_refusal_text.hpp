#pragma once
// What the page is told when a unit's broker and this console do not get past TLS:
// which side refused, and which setting to check, with the TLS layer's own words after.

#include <optional>
#include <string>

#include "mqtt/error.hpp"

namespace corvane::sessions {

// None for an error that is no TLS refusal (mqtt::TlsRefusal::none).
std::optional<std::string> tls_refusal_text(const mqtt::ConnectionError& error);

// The broker closed the connection during the handshake (or before CONNACK) although it
// accepted this console's certificate on an earlier connection: more likely a broker, or
// a proxy in front of it, that is restarting than a refused certificate.
std::string closed_after_earlier_accept_text(const mqtt::ConnectionError& error);

}  // namespace corvane::sessions
