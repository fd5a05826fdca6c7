/*
 * Reduces a connection error to a short cause name and compares it with the name and time of the
 * error before it. The watch holds one fault, so another cause in between breaks a repetition.
 */
#include "sessions/repeated_fault.hpp"

namespace corvane::sessions {

std::string fault_cause(const mqtt::ConnectionError& error) {
  using mqtt::ConnectionErrorKind;
  using mqtt::StateErrorKind;
  switch (error.kind) {
    case ConnectionErrorKind::network_timeout: return "network time-out";
    case ConnectionErrorKind::flush_timeout: return "flush time-out";
    case ConnectionErrorKind::tls: return "TLS failure";
    case ConnectionErrorKind::io: return "I/O failure";
    case ConnectionErrorKind::connection_refused:
      // The return code is part of the name, so refusals with different codes are different
      // causes.
      return "refused with " + std::to_string(error.return_code.value_or(0));
    case ConnectionErrorKind::not_connack: return "a packet other than CONNACK";
    case ConnectionErrorKind::requests_done: return "end of the request stream";
    case ConnectionErrorKind::closed: return "closed after DISCONNECT";
    // A state error is named by its state field in the second switch.
    case ConnectionErrorKind::state: break;
  }
  switch (error.state) {
    case StateErrorKind::unsolicited_ack: return "unsolicited acknowledgement";
    case StateErrorKind::wrong_packet: return "wrong packet";
    case StateErrorKind::deserialization: return "packet decoding";
    case StateErrorKind::invalid_state:
    case StateErrorKind::none: break;
  }
  return "invalid state";
}

bool RepeatedFaultWatch::repeats(const mqtt::ConnectionError& error, Clock::TimePoint now) {
  std::string cause = fault_cause(error);
  // The window is open at its end: the same cause after 59 s repeats, after exactly 60 s it does
  // not.
  const bool repeated = last_ && last_->cause == cause && now - last_->at < k_window;
  // Stored whatever the outcome, so the window runs from the latest fault: equal causes at 0, 50
  // and 100 s make the last two repeats.
  last_ = Fault{std::move(cause), now};
  return repeated;
}

}  // namespace corvane::sessions
