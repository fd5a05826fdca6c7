#pragma once
// What the page is told when a unit's broker and this console do not get past TLS:
// which side refused, and which setting to check, with the TLS layer's own words after.

#include <optional>
#include <string>

#include "mqtt/error.hpp"

namespace corvane::sessions {

// None for an error that is no TLS refusal (mqtt::TlsRefusal::none).
std::optional<std::string> tls_refusal_text(const mqtt::ConnectionError& error);

}  // namespace corvane::sessions
