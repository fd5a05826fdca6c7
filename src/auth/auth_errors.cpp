/*
 * Turns failures into the {code, message} pairs and plain texts that callers report, and turns a
 * unit's timing hints into bounded waits. A reply first goes through check_reply_status, which
 * separates an agent's error from an ordinary answer; the RpcError made there can then be
 * flattened to an AuthError or to one line of text. The wait and text helpers work from their
 * arguments alone, and no function here keeps state, so they can be called in any order.
 */
#include "auth/auth_errors.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace corvane::auth {

AuthError new_auth_error(std::string code, std::string message) {
  return AuthError{std::move(code), std::move(message)};
}

AuthError session_expired_error() {
  return new_auth_error("SESSION_EXPIRED", std::string(k_session_expired_text));
}

AuthError auth_disabled_error() { return new_auth_error("INTERNAL", "corvane-auth disabled"); }

AuthError sign_in_conflict_error() {
  return new_auth_error("CONFLICT", std::string(k_sign_in_in_progress));
}

AuthError to_auth_error(const RpcError& error) {
  if (const auto* unit = error.unit_error()) return *unit;
  // The variant has two alternatives, so once unit_error() has returned null the failure is a
  // Transport one and gets the fixed code "TRANSPORT".
  return new_auth_error("TRANSPORT", std::get<RpcError::Transport>(error.what).message);
}

std::string rpc_error_message(const RpcError& error) {
  if (const auto* unit = error.unit_error()) return unit->message;
  return std::get<RpcError::Transport>(error.what).message;
}

RpcResult<Json> check_reply_status(Json reply) {
  // An array, a plain string or null has no status to read and passes as a success.
  if (!reply.is_object()) return reply;
  auto status = reply.find("status");
  if (status == reply.end() || !status->is_string() ||
      status->get_ref<const std::string&>() != "error")
    return reply;
  // A missing or non-string field takes the fallback: {"status":"error","code":7} gives code
  // "ERROR" and message "Authentication error".
  auto text_or = [&](const char* key, const char* fallback) {
    auto it = reply.find(key);
    return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
  };
  return Err(RpcError::unit(
      new_auth_error(text_or("code", "ERROR"), text_or("message", "Authentication error"))));
}

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Raises 0 to 1 and cuts 9000 to 3600; the caller's default goes through here as well.
std::uint64_t clamp_wait(std::uint64_t seconds) {
  return std::clamp<std::uint64_t>(seconds, 1, k_max_unit_wait_seconds);
}

}  // namespace

std::uint64_t retry_in_seconds(std::string_view message, std::uint64_t default_seconds) {
  constexpr std::string_view marker = "Retry in ";
  auto at = message.find(marker);
  if (at == std::string_view::npos) return clamp_wait(default_seconds);
  auto piece = message.substr(at + marker.size());
  // Text from a second marker on is dropped, so "Retry in Retry in 5" leaves an empty piece and
  // gives the default.
  piece = piece.substr(0, piece.find(marker));
  std::size_t begin = 0;
  while (begin < piece.size() && is_space(piece[begin])) ++begin;
  std::size_t end = begin;
  while (end < piece.size() && !is_space(piece[end])) ++end;
  auto word = piece.substr(begin, end - begin);
  // from_chars accepts no plus sign, so one is removed: "+30" reads as 30, "++30" gives the
  // default.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return clamp_wait(default_seconds);
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec == std::errc::result_out_of_range && ptr == word.data() + word.size())
    return k_max_unit_wait_seconds;  // a huge number is still a (clamped) number
  // The whole word must be digits: "30s" and "-5" both give the default.
  if (ec != std::errc() || ptr != word.data() + word.size()) return clamp_wait(default_seconds);
  return clamp_wait(value);
}

std::string http_status_message(std::uint16_t status) {
  const char* text = nullptr;
  switch (status) {
    case 401: text = "the unit rejected this sign-in; re-sign in to the device"; break;
    case 403: text = "this account is not allowed to read this data"; break;
    case 404: text = "not available on this unit"; break;
    case 408: text = "the unit took too long to prepare the data"; break;
    case 429: text = "the unit is busy with another export"; break;
    default:
      if (status >= 500 && status <= 599) text = "the unit could not process the request";
  }
  return text ? fmt::format("HTTP {} ({})", status, text) : fmt::format("HTTP {}", status);
}

std::chrono::milliseconds retry_backoff_delay(std::uint64_t attempt, std::string_view error_text) {
  const std::uint64_t step = error_text.find("HTTP 429") != std::string_view::npos ? 2000 : 250;
  constexpr auto max_millis = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
  // Dividing first keeps the product below from overflowing. Attempt 3 waits 6000 ms after an HTTP
  // 429, otherwise 750 ms.
  if (attempt > max_millis / step) return std::chrono::milliseconds::max();
  return std::chrono::milliseconds(static_cast<std::int64_t>(attempt * step));
}

std::string format_error_chain(const ChainedError& error) {
  std::string out = error.text;
  // A loop, not recursion: a long chain must not exhaust the stack.
  for (const ChainedError* cause = error.cause.get(); cause; cause = cause->cause.get()) {
    out += ": ";
    out += cause->text;
  }
  return out;
}

}  // namespace corvane::auth
