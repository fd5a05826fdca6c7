/*
 * Decides for each connection error whether the page gets a text now, later or not at all. Errors
 * are sorted into kinds, and a kind already in the told set stays silent until an accepted
 * connection, or for closes at once a lasting one, removes it. One hedged text can wait beside
 * that set; it is released by a later error or by a call to `due`, and dropped when a definite
 * refusal or a CONNACK arrives.
 */
#include "sessions/connection_reports.hpp"

#include <fmt/format.h>

#include "sessions/broker_refusal_text.hpp"
#include "sessions/repeated_fault.hpp"
#include "sessions/tls_refusal_text.hpp"

namespace corvane::sessions {
namespace {

constexpr std::string_view k_hedged_kind = "tls:closed";
constexpr std::string_view k_definite_kind = "tls:client certificate";
constexpr std::string_view k_closed_at_once_kind = "closed after accept";
constexpr std::string_view k_unanswered_kind = "connect unanswered";

std::string tls_kind(mqtt::TlsRefusal refusal) {
  switch (refusal) {
    case mqtt::TlsRefusal::client_certificate_refused: return std::string(k_definite_kind);
    case mqtt::TlsRefusal::closed_during_handshake: return std::string(k_hedged_kind);
    case mqtt::TlsRefusal::server_certificate_unverified: return "tls:broker certificate";
    default: return "tls:other";
  }
}

}  // namespace

std::optional<std::string> ConnectionReports::tell(const std::string& kind, std::string text) {
  if (!told_.insert(kind).second) return std::nullopt;
  return text;
}

// Takes the CONNACK time away, so one connection is ended only once and a second call answers
// nothing. An end 7 s after the CONNACK resets the count of quick closes; one after 2 s leaves it
// standing.
std::optional<Clock::TimePoint> ConnectionReports::connection_ended(Clock::TimePoint now) {
  const std::optional<Clock::TimePoint> accepted_at = std::exchange(accepted_at_, std::nullopt);
  if (accepted_at && now - *accepted_at >= k_closed_at_once) {
    told_.erase(std::string(k_closed_at_once_kind));
    closed_at_once_ = 0;
  }
  return accepted_at;
}

void ConnectionReports::on_new_client(std::chrono::seconds connect_timeout,
                                      NetworkToleranceProfile profile, Clock::TimePoint now) {
  (void)connection_ended(now);
  connect_timeout_ = connect_timeout;
  profile_ = profile;
}

std::optional<std::string> ConnectionReports::on_error(const mqtt::ConnectionError& error,
                                                       Clock::TimePoint now) {
  // An accepted connection that held, or ended by something other than an io error, falls through
  // to the refusal checks. A timeout after the CONNACK is therefore not told as an unanswered
  // connect.
  if (const auto accepted_at = connection_ended(now)) {
    if (error.kind == mqtt::ConnectionErrorKind::io && now - *accepted_at < k_closed_at_once) {
      // Once is a broker restarting; twice in a row, one that will not keep us.
      if (++closed_at_once_ >= 2) {
        if (auto text = tell(std::string(k_closed_at_once_kind), closed_after_accept_text(error)))
          return text;
      }
      return due(now);
    }
  } else if (error.kind == mqtt::ConnectionErrorKind::network_timeout) {
    if (auto text = tell(std::string(k_unanswered_kind),
                         unanswered_connect_text(error, connect_timeout_.count(), profile_)))
      return text;
    return due(now);
  }
  if (auto text = connack_refusal_text(error, client_id_)) {
    // The return code is part of the kind, so a refusal with code 5 is still told after one with
    // code 4.
    return tell(fmt::format("connack:{}", *error.return_code), std::move(*text));
  }
  std::optional<std::string> text = tls_refusal_text(error);
  if (!text) return due(now);
  const std::string kind = tls_kind(error.tls_refusal);
  if (kind == k_definite_kind) {
    hedged_.reset();  // told in its place
    return tell(kind, std::move(*text));
  }
  if (kind == k_hedged_kind) {
    // Once the refusal was told, an end in the handshake says nothing more.
    if (told_.contains(std::string(k_definite_kind)) || told_.contains(kind)) return due(now);
    if (accepted_before_) text = closed_after_earlier_accept_text(error);
    // The first close keeps its time and text, and retries do not restart the window. With closes
    // at 0, 4, 8 and 12 s, the text is told at 12 s.
    if (!hedged_) hedged_ = Held{std::move(*text), now};
    return due(now);
  }
  return tell(kind, std::move(*text));
}

std::optional<std::string> ConnectionReports::on_repeated_fault(
    const mqtt::ConnectionError& error) {
  std::string cause = fault_cause(error);
  // Compared with the last cause only, and a CONNACK does not clear it: causes A, A, B, A give a
  // text for the first A, for B and for the last A.
  if (told_fault_ == cause) return std::nullopt;
  told_fault_ = std::move(cause);
  return repeated_fault_text(error);
}

std::optional<std::string> ConnectionReports::due(Clock::TimePoint now) {
  if (!hedged_ || now - hedged_->since < k_hedged_window) return std::nullopt;
  std::string text = std::move(hedged_->text);
  hedged_.reset();
  // Going through `tell` records the hedged kind, so further closes in the handshake stay silent
  // until the next CONNACK.
  return tell(std::string(k_hedged_kind), std::move(text));
}

void ConnectionReports::on_connack(Clock::TimePoint now) {
  // A close at once is told until a connection holds: its CONNACK comes every time.
  std::erase_if(told_, [](const std::string& kind) { return kind != k_closed_at_once_kind; });
  hedged_.reset();
  accepted_at_ = now;
  // Stays set for the life of this object, and from then on changes the text of a hedged refusal.
  accepted_before_ = true;
}

}  // namespace corvane::sessions
