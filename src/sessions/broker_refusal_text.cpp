#include "sessions/broker_refusal_text.hpp"

#include <fmt/format.h>

namespace corvane::sessions {

std::optional<std::string> connack_refusal_text(const mqtt::ConnectionError& error,
                                                std::string_view client_id) {
  if (error.kind != mqtt::ConnectionErrorKind::connection_refused || !error.return_code) {
    return std::nullopt;
  }
  switch (*error.return_code) {
    case 1:
      return fmt::format(
          "The unit's broker does not accept this console's MQTT protocol version; check that "
          "the broker supports MQTT 3.1.1. {}",
          error.text);
    case 2:
      return fmt::format(
          "The unit's broker rejected this console's client id \"{}\"; check the broker's "
          "client-id rules (some allow only 23 characters, or ids with a set prefix). {}",
          client_id, error.text);
    case 3:
      return fmt::format(
          "The unit's broker is not ready (it may be starting or overloaded); the console "
          "keeps trying. {}",
          error.text);
    case 4:
      return fmt::format(
          "The unit's broker refused this console's login; check MQTT_USERNAME and "
          "MQTT_PASSWORD. {}",
          error.text);
    case 5:
      return fmt::format(
          "The unit's broker did not authorize this console: its password, or its rights on "
          "the broker (a user without rights to the broker's virtual host, a client-id rule); "
          "check MQTT_USERNAME and MQTT_PASSWORD and that user's rights on the broker. {}",
          error.text);
    default:
      return fmt::format("The unit's broker refused the connection; the console keeps trying. {}",
                         error.text);
  }
}

std::string repeated_fault_text(const mqtt::ConnectionError& error) {
  return fmt::format(
      "The unit's broker keeps sending what this console cannot read, and the connection "
      "ends each time; the console reconnects with back-off. {}",
      error.text);
}

}  // namespace corvane::sessions
