#pragma once
// The error vocabulary of the conversation with a unit's authentication agent.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "records/command_payloads.hpp"

namespace corvane::auth {

using Json = nlohmann::json;
using records::AuthError;

// The failure of one request: the request did not complete (Transport) or the agent
// answered with an error (Unit).
struct RpcError {
  struct Transport {
    std::string message;
  };
  std::variant<Transport, AuthError> what;

  static RpcError transport(std::string message) { return {Transport{std::move(message)}}; }
  static RpcError unit(AuthError error) { return {std::move(error)}; }
  bool is_transport() const { return what.index() == 0; }
  const AuthError* unit_error() const { return std::get_if<AuthError>(&what); }
};

template <class T>
using RpcResult = Result<T, RpcError>;
template <class T>
using AuthResult = Result<T, AuthError>;

inline constexpr std::string_view k_session_expired_text = "Session expired. Please sign in again.";

inline constexpr std::string_view k_sign_in_in_progress = "Sign-in already in progress";

AuthError new_auth_error(std::string code, std::string message);
AuthError session_expired_error();
// "INTERNAL", "corvane-auth disabled": the console does not talk to units' agents.
AuthError auth_disabled_error();
// "CONFLICT": another sign-in to the unit holds its guard.
AuthError sign_in_conflict_error();
AuthError to_auth_error(const RpcError& error);
// For a request failure, the text shown to the operator: the transport text or the
// unit's message (its code is dropped).
std::string rpc_error_message(const RpcError& error);

// A reply whose "status" is exactly "error" becomes the unit's error; any other reply is
// handed back whole.
RpcResult<Json> check_reply_status(Json reply);

// Waits a unit asks for are bounded: a hostile or broken unit cannot park a caller.
inline constexpr std::uint64_t k_max_unit_wait_seconds = 3600;

// The number of seconds after the first "Retry in " of a rate-limit message, or the
// default; never below 1 and never above one hour.
std::uint64_t retry_in_seconds(std::string_view message, std::uint64_t default_seconds);

// ---- texts of the trend-server and native-package transfers ----

// "HTTP 404 (not available on this unit)" for the statuses a unit's trend server is known
// to answer (401, 403, 404, 408, 429, 500 to 599), "HTTP <status>" for every other.
std::string http_status_message(std::uint16_t status);

// The pause before download attempt `attempt`: attempt x 2 s when `error_text` contains
// "HTTP 429" (the unit is busy with another export), else attempt x 250 ms; attempt 0
// waits not at all. Saturates instead of overflowing.
std::chrono::milliseconds retry_backoff_delay(std::uint64_t attempt, std::string_view error_text);

// A failure with the failure beneath it, as a transfer reports it ("download chunk" caused
// by "HTTP 429 (...)" caused by ...).
struct ChainedError {
  std::string text;
  std::shared_ptr<const ChainedError> cause;
};

// The error's text, then ": " and each cause's text in turn; nothing trimmed or merged.
std::string format_error_chain(const ChainedError& error);

}  // namespace corvane::auth
