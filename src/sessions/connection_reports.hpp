#pragma once
// Which of the errors that end a unit's connection reach the page, and with what text:
// each kind of refusal (TLS, a refused CONNACK, a connect left unanswered) once until the
// broker accepts a connection again, however often the back-off retries; a broker that
// closes each connection right after accepting it once, when it did so twice in a row
// (a single close is a broker restarting, as after "Apply Config"), until a connection
// holds a while; a fault that keeps ending the connection once for each cause.
//
// A broker that refuses our certificate may be heard by its alert or, when its reset
// overtakes the alert, only as the end of the connection during the handshake. That
// hedged kind is held back for a short window: a definite refusal within it is told in
// its place, and only once the window has passed without one is the hedged text told.
// A definite refusal heard later still is told after it, once: the page may see the
// hedged text and then the definite one, never the hedged one after the definite. Where
// the broker accepted a connection of this session before, our certificate passed there:
// the hedged text says so instead of pointing at the certificate.

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/clock.hpp"
#include "mqtt/error.hpp"
#include "sessions/tolerance_profile.hpp"

namespace corvane::sessions {

class ConnectionReports {
 public:
  static constexpr Clock::Duration k_hedged_window = std::chrono::seconds(10);
  // A connection the broker ends sooner than this after accepting it was closed at once.
  static constexpr Clock::Duration k_closed_at_once = std::chrono::seconds(5);

  // `client_id` is the id the broker sees, named when it refuses it.
  explicit ConnectionReports(std::string client_id) : client_id_(std::move(client_id)) {}

  // A new client dials the broker; its connect is bounded by `connect_timeout`, the time
  // of `profile` in force.
  void on_new_client(std::chrono::seconds connect_timeout, NetworkToleranceProfile profile,
                     Clock::TimePoint now);
  // The broker accepted a connection: refusals are told again when they come back, and a
  // hedged one held back is no longer true.
  void on_connack(Clock::TimePoint now);
  // An error that ended the client's connection: the text to tell the page now, if any.
  std::optional<std::string> on_error(const mqtt::ConnectionError& error, Clock::TimePoint now);
  // A fault that ended the connection again with the same cause: its text the first time.
  std::optional<std::string> on_repeated_fault(const mqtt::ConnectionError& error);
  // The hedged text once its window has passed without a definite refusal.
  std::optional<std::string> due(Clock::TimePoint now);

 private:
  std::optional<std::string> tell(const std::string& kind, std::string text);
  // The client's connection is over: when it had held a while since its CONNACK, a close
  // at once is told again should it come back. Answers its CONNACK time, if it had one.
  std::optional<Clock::TimePoint> connection_ended(Clock::TimePoint now);

  std::string client_id_;
  std::chrono::seconds connect_timeout_{0};
  NetworkToleranceProfile profile_ = NetworkToleranceProfile::auto_select;
  std::optional<Clock::TimePoint> accepted_at_;  // the CONNACK of the current connection
  bool accepted_before_ = false;                 // some connection of the session had one
  // Connections closed right after their CONNACK since the last one that held.
  unsigned closed_at_once_ = 0;
  // Kinds told: those of refusal since the last CONNACK, the close at once since the last
  // connection that held.
  std::set<std::string> told_;
  struct Held {
    std::string text;
    Clock::TimePoint since;
  };
  std::optional<Held> hedged_;
  std::optional<std::string> told_fault_;  // the cause of the repeated fault told last
};

}  // namespace corvane::sessions
