/*
 * Words a failed broker connection for the page. The functions are separate entry points, each for
 * a different way of failing, and the caller picks the one that fits; connack_refusal_text alone
 * can decline, with nullopt. The advice is chosen by return code, fault kind or tolerance profile,
 * and the client's own error text goes last. Nothing here keeps state or acts on the connection.
 */
#include "sessions/broker_refusal_text.hpp"

#include <fmt/format.h>

#include "sessions/repeated_fault.hpp"

namespace corvane::sessions {

std::optional<std::string> connack_refusal_text(const mqtt::ConnectionError& error,
                                                std::string_view client_id) {
  // The second test also guards the dereference in the switch: a refusal that carries no code gets
  // no text here.
  if (error.kind != mqtt::ConnectionErrorKind::connection_refused || !error.return_code) {
    return std::nullopt;
  }
  // The cases are the return codes 1 to 5 that MQTT 3.1.1 defines for a refused connect; any other
  // value gets the general text.
  switch (*error.return_code) {
    case 1:
      return fmt::format(
          "The unit's broker does not accept this console's MQTT protocol version; check that "
          "the broker supports MQTT 3.1.1. {}",
          error.text);
    // The ids connect_device_broker makes are an address, a hyphen and a UUID; a UUID's usual text
    // form alone has 36 characters, so they exceed a limit of 23.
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
  using mqtt::ConnectionErrorKind;
  using mqtt::StateErrorKind;
  // Completes the three state texts: each puts it after a comma and follows it with the client's
  // words, so it brings its own full stop.
  constexpr std::string_view ends_each_time =
      "and the connection ends each time; the console reconnects with back-off.";
  switch (error.kind) {
    case ConnectionErrorKind::flush_timeout:
      return fmt::format(
          "This console's writes to the unit's broker keep timing out, and the connection ends "
          "each time; check the network path and the unit's load; the console reconnects with "
          "back-off. {}",
          error.text);
    case ConnectionErrorKind::network_timeout:
      return fmt::format(
          "The unit's broker keeps falling silent until the connection times out, and the "
          "connection ends each time; check the network path and the unit's load; the console "
          "reconnects with back-off. {}",
          error.text);
    case ConnectionErrorKind::not_connack:
      return fmt::format(
          "The unit's broker keeps answering the connect with a packet other than CONNACK, and "
          "the connection ends each time; check that what answers on the unit's port is an MQTT "
          "3.1.1 broker; the console reconnects with back-off. {}",
          error.text);
    // error.state is looked at for this kind only. A state without a case leaves the inner switch,
    // then the outer one, and ends at the general text below.
    case ConnectionErrorKind::state:
      switch (error.state) {
        case StateErrorKind::deserialization:
          return fmt::format("The unit's broker keeps sending what this console cannot read, {} {}",
                             ends_each_time, error.text);
        case StateErrorKind::unsolicited_ack:
          return fmt::format(
              "The unit's broker keeps acknowledging packets this console never sent, {} {}",
              ends_each_time, error.text);
        case StateErrorKind::wrong_packet:
          return fmt::format(
              "The unit's broker keeps sending packets a broker must not send to a client, {} {}",
              ends_each_time, error.text);
        default: break;
      }
      break;
    default: break;
  }
  // Reached by every kind or state without words of its own, so the function has an answer for any
  // error; the brackets hold what fault_cause returns.
  return fmt::format(
      "The connection to the unit's broker keeps ending with the same fault ({}); the console "
      "reconnects with back-off. {}",
      fault_cause(error), error.text);
}

// Only the error's text is used, its kind is not checked: that the close came right after an
// accepted CONNACK is for the caller to establish.
std::string closed_after_accept_text(const mqtt::ConnectionError& error) {
  return fmt::format(
      "The unit's broker closed the connection right after accepting it; check the broker's "
      "connection limits and rules, and any proxy or bridge in the path. {}",
      error.text);
}

std::string unanswered_connect_text(const mqtt::ConnectionError& error,
                                    std::uint64_t connect_timeout_seconds,
                                    NetworkToleranceProfile profile) {
  // Read from the profile table, so the advice follows the timings when they change.
  const std::uint64_t slow = profile_timings(NetworkToleranceProfile::slow).connect_timeout_seconds;
  // No longer wait is left to recommend here, so the advice to change the profile is dropped.
  if (profile == NetworkToleranceProfile::slow) {
    return fmt::format(
        "The unit's broker did not answer the connect within the network tolerance profile's {} "
        "s, the longest any profile waits; check the network path and the unit's load. {}",
        connect_timeout_seconds, error.text);
  }
  // The automatic profile waits longer only for a while after trouble, and never as long
  // as the slow one.
  const std::string automatic =
      profile == NetworkToleranceProfile::auto_select
          ? fmt::format(" (the automatic profile waits up to {} s after trouble)",
                        profile_timings(NetworkToleranceProfile::wan).connect_timeout_seconds)
          : std::string();
  // For a fixed profile `automatic` is empty, and a time-out of 10 gives "10 s; a broker that
  // needs longer"; the automatic profile's bracket brings its own leading space and goes between
  // the "s" and the semicolon.
  return fmt::format(
      "The unit's broker did not answer the connect within the network tolerance profile's {} "
      "s{}; a broker that needs longer connects under the slow profile, which waits {} s; check "
      "the network tolerance profile and the unit's load. {}",
      connect_timeout_seconds, automatic, slow, error.text);
}

}  // namespace corvane::sessions
