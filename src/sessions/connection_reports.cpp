#include "sessions/connection_reports.hpp"

#include <fmt/format.h>

#include "sessions/broker_refusal_text.hpp"
#include "sessions/tls_refusal_text.hpp"

namespace corvane::sessions {
namespace {

constexpr std::string_view k_hedged_kind = "tls:closed";
constexpr std::string_view k_definite_kind = "tls:client certificate";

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

std::optional<std::string> ConnectionReports::on_error(const mqtt::ConnectionError& error,
                                                       Clock::TimePoint now) {
  if (auto text = connack_refusal_text(error, client_id_)) {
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
    if (!hedged_) hedged_ = Held{std::move(*text), now};
    return due(now);
  }
  return tell(kind, std::move(*text));
}

std::optional<std::string> ConnectionReports::on_repeated_fault(
    const mqtt::ConnectionError& error) {
  if (told_fault_ == error.text) return std::nullopt;
  told_fault_ = error.text;
  return repeated_fault_text(error);
}

std::optional<std::string> ConnectionReports::due(Clock::TimePoint now) {
  if (!hedged_ || now - hedged_->since < k_hedged_window) return std::nullopt;
  std::string text = std::move(hedged_->text);
  hedged_.reset();
  return tell(std::string(k_hedged_kind), std::move(text));
}

void ConnectionReports::on_connack() {
  told_.clear();
  hedged_.reset();
}

}  // namespace corvane::sessions
