/*
 * Builds each connection error as a kind with its finished text, and sorts an error into the class
 * a session acts on. The factories fill only the leading fields of the aggregate, so the TLS
 * refusal, the alert and the unconfirmed publishes start at their defaults. Sorting looks at the
 * kind and, for a refused connection, at the return code, but not at the text.
 */
#include "mqtt/error.hpp"

#include <fmt/format.h>

#include "mqtt/packet.hpp"

namespace corvane::mqtt {

ConnectionError ConnectionError::network_timeout() {
  return {ConnectionErrorKind::network_timeout, StateErrorKind::none, std::nullopt,
          "Network timeout"};
}
ConnectionError ConnectionError::flush_timeout() {
  return {ConnectionErrorKind::flush_timeout, StateErrorKind::none, std::nullopt, "Flush timeout"};
}
ConnectionError ConnectionError::tls(std::string_view detail) {
  return {ConnectionErrorKind::tls, StateErrorKind::none, std::nullopt,
          fmt::format("TLS error: {}", detail)};
}
ConnectionError ConnectionError::io(std::string_view detail) {
  return {ConnectionErrorKind::io, StateErrorKind::none, std::nullopt,
          fmt::format("I/O error: {}", detail)};
}
ConnectionError ConnectionError::refused(std::uint8_t return_code) {
  return {ConnectionErrorKind::connection_refused, StateErrorKind::none, return_code,
          fmt::format("Connection refused, return code {} ({})", return_code,
                      connect_return_code_text(return_code))};
}
ConnectionError ConnectionError::not_connack(std::string_view packet_name) {
  return {ConnectionErrorKind::not_connack, StateErrorKind::none, std::nullopt,
          fmt::format("Expected CONNACK, received {}", packet_name)};
}
ConnectionError ConnectionError::requests_done() {
  return {ConnectionErrorKind::requests_done, StateErrorKind::none, std::nullopt, "Requests done"};
}
// The text starts like that of an I/O error, but the kind is closed, so error_class answers closed
// where io gives fatal.
ConnectionError ConnectionError::closed_after_disconnect() {
  return {ConnectionErrorKind::closed, StateErrorKind::none, std::nullopt,
          "I/O error: connection closed after DISCONNECT"};
}
ConnectionError ConnectionError::protocol(StateErrorKind kind, std::string_view detail) {
  return {ConnectionErrorKind::state, kind, std::nullopt,
          fmt::format("MQTT state error: {}", detail)};
}

ErrorClass error_class(const ConnectionError& error) {
  switch (error.kind) {
    case ConnectionErrorKind::network_timeout:
    case ConnectionErrorKind::tls:
    case ConnectionErrorKind::io: return ErrorClass::fatal;
    case ConnectionErrorKind::closed: return ErrorClass::closed;
    case ConnectionErrorKind::connection_refused: {
      // A refusal without a code counts as 0 and ends as fatal, as code 3 does; 5 gives
      // authentication.
      auto code = error.return_code.value_or(0);
      if (code == 4 || code == 5) return ErrorClass::authentication;
      return ErrorClass::fatal;
    }
    // Flush time-outs, a wrong first packet, finished requests and state errors land here, as
    // would a new kind without its own case.
    default: return ErrorClass::transient;
  }
}

std::string_view error_class_name(ErrorClass c) {
  switch (c) {
    case ErrorClass::fatal: return "fatal";
    case ErrorClass::authentication: return "authentication";
    case ErrorClass::transient: return "transient";
    case ErrorClass::closed: return "closed";
  }
  // Reached only by a value outside the enumerators; without a default label, a compiler can warn
  // about a class the switch lacks.
  return "fatal";
}

}  // namespace corvane::mqtt
