#include "auth/auth_errors.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace corvane::auth {

AuthError new_auth_error(std::string code, std::string message) {
  return AuthError{std::move(code), std::move(message)};
}

AuthError session_expired_error() {
  return new_auth_error("SESSION_EXPIRED", std::string(k_session_expired_text));
}

AuthError to_auth_error(const RpcError& error) {
  if (const auto* unit = error.unit_error()) return *unit;
  return new_auth_error("TRANSPORT", std::get<RpcError::Transport>(error.what).message);
}

std::string rpc_error_message(const RpcError& error) {
  if (const auto* unit = error.unit_error()) return unit->message;
  return std::get<RpcError::Transport>(error.what).message;
}

RpcResult<Json> check_reply_status(Json reply) {
  if (!reply.is_object()) return reply;
  auto status = reply.find("status");
  if (status == reply.end() || !status->is_string() ||
      status->get_ref<const std::string&>() != "error")
    return reply;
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

std::uint64_t clamp_wait(std::uint64_t seconds) {
  return std::clamp<std::uint64_t>(seconds, 1, k_max_unit_wait_seconds);
}

}  // namespace

std::uint64_t retry_in_seconds(std::string_view message, std::uint64_t default_seconds) {
  constexpr std::string_view marker = "Retry in ";
  auto at = message.find(marker);
  if (at == std::string_view::npos) return clamp_wait(default_seconds);
  auto piece = message.substr(at + marker.size());
  piece = piece.substr(0, piece.find(marker));
  std::size_t begin = 0;
  while (begin < piece.size() && is_space(piece[begin])) ++begin;
  std::size_t end = begin;
  while (end < piece.size() && !is_space(piece[end])) ++end;
  auto word = piece.substr(begin, end - begin);
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return clamp_wait(default_seconds);
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec == std::errc::result_out_of_range && ptr == word.data() + word.size())
    return k_max_unit_wait_seconds;  // a huge number is still a (clamped) number
  if (ec != std::errc() || ptr != word.data() + word.size()) return clamp_wait(default_seconds);
  return clamp_wait(value);
}

}  // namespace corvane::auth
