/*
 * Turns a TLS failure already sorted by error.tls_refusal into a sentence for the page that ends
 * with error.text. The alert number is read only for a refused client certificate, where it can
 * add the broker's reason. The second function does not look at the sorting, so choosing between
 * the two texts rests with the caller.
 */
#include "sessions/tls_refusal_text.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace corvane::sessions {
namespace {

// TLS alert numbers (RFC 8446, section 6).
constexpr std::uint8_t k_alert_certificate_revoked = 44;
constexpr std::uint8_t k_alert_certificate_expired = 45;
constexpr std::uint8_t k_alert_unknown_ca = 48;

// How the broker's certificate alert reads, where it says more than "refused".
std::string_view alert_reason(std::uint8_t alert) {
  switch (alert) {
    case k_alert_unknown_ca: return " (issuer unknown to it)";
    case k_alert_certificate_expired: return " (expired)";
    case k_alert_certificate_revoked: return " (revoked)";
    // Other alerts add nothing and the sentence still reads whole: 45 gives "client certificate
    // (expired); check", 42 gives "client certificate; check".
    default: return "";
  }
}

}  // namespace

std::optional<std::string> tls_refusal_text(const mqtt::ConnectionError& error) {
  switch (error.tls_refusal) {
    case mqtt::TlsRefusal::none: return std::nullopt;
    case mqtt::TlsRefusal::client_certificate_refused:
      return fmt::format(
          "The unit's broker refused this console's client certificate{}; check "
          "MQTT_CLIENT_CRT_FILE and MQTT_CLIENT_KEY_FILE. {}",
          alert_reason(error.tls_alert), error.text);
    case mqtt::TlsRefusal::server_certificate_unverified:
      return fmt::format(
          "This console could not verify the unit's broker certificate; check MQTT_CA_FILE. {}",
          error.text);
    case mqtt::TlsRefusal::closed_during_handshake:
      return fmt::format(
          "The unit's broker closed the connection during the TLS handshake (it may refuse this "
          "console's client certificate); check MQTT_CLIENT_CRT_FILE. {}",
          error.text);
    // Nothing here tells which side refused, so all three settings are named.
    case mqtt::TlsRefusal::other:
      return fmt::format(
          "The TLS handshake with the unit's broker failed; check MQTT_CA_FILE, "
          "MQTT_CLIENT_CRT_FILE and MQTT_CLIENT_KEY_FILE. {}",
          error.text);
  }
  // Reached only by a value outside the enumerators; with no default above, compilers can warn
  // when a new enumerator has no case.
  return std::nullopt;
}

std::string closed_after_earlier_accept_text(const mqtt::ConnectionError& error) {
  return fmt::format(
      "The unit's broker closed the connection during the TLS handshake, though it accepted "
      "this console's client certificate on an earlier connection; the broker, or a proxy in "
      "front of it, may be restarting; the console keeps trying. {}",
      error.text);
}

}  // namespace corvane::sessions
