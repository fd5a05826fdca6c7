/*
 * Checks a saved sign-in by finding whose it is and asking the unit for that user. The username
 * comes from the valid cached session, or from the stored device record when there is none. A
 * failed answer is sorted by its error code into invalid, rate limited or unavailable, and the
 * text function turns the outcome into one string.
 */
#include "auth/session_validation.hpp"

#include <array>

#include "auth/auth_client.hpp"
#include "auth/json_wipe.hpp"

namespace corvane::auth {

namespace {

using Kind = AuthValidationStatus::Kind;

// Codes that say the saved sign-in no longer holds; every other failure only says the
// unit could not tell now.
bool means_invalid(std::string_view code) {
  static constexpr std::array<std::string_view, 6> codes = {
      "NOT_FOUND",      "UNAUTHORIZED",    "DEVICE_EXPIRED",
      "NO_CREDENTIALS", "SESSION_EXPIRED", "CREDENTIAL_CHANGED"};
  for (auto c : codes)
    if (c == code) return true;
  return false;
}

constexpr std::uint64_t k_default_rate_limit_seconds = 60;

}  // namespace

boost::asio::awaitable<AuthValidationStatus> load_stored_auth_credentials(AuthClient& auth,
                                                                          const std::string& ip) {
  std::string username;
  if (auto session = auth.get_valid_session(ip)) {
    username = session->username;
  } else if (auto stored = auth.store().get(ip)) {
    username = stored->username;
  }
  // Without a username there is nothing to ask the unit about, so this ends as invalid before any
  // request is sent.
  if (trim_white(username).empty())
    co_return AuthValidationStatus::of(
        Kind::invalid, new_auth_error("NO_CREDENTIALS", "No stored Corvane-Auth credentials"));

  auto user = co_await auth.fetch_unit_user(ip, username);
  if (user) {
    // Only the fact that the unit answered counts, so the user record is wiped instead of being
    // returned.
    wipe_json(*user);
    co_return AuthValidationStatus::of(Kind::valid);
  }
  auto error = std::move(user).error();
  if (means_invalid(error.code))
    co_return AuthValidationStatus::of(Kind::invalid, std::move(error));
  if (error.code == "RATE_LIMITED") {
    AuthValidationStatus limited = AuthValidationStatus::of(Kind::rate_limited);
    // The wait is read from the message first, because the next line moves the error away. The
    // default passed along is 60, which would read "rate_limited:60" as text.
    limited.retry_after_seconds = retry_in_seconds(error.message, k_default_rate_limit_seconds);
    limited.error = std::move(error);
    co_return limited;
  }
  co_return AuthValidationStatus::of(Kind::unavailable, std::move(error));
}

std::string auth_validation_status_text(const AuthValidationStatus& status) {
  switch (status.kind) {
    case Kind::valid: return "valid";
    case Kind::invalid: return "invalid";
    case Kind::unavailable: return "unavailable";
    case Kind::rate_limited: return "rate_limited:" + std::to_string(status.retry_after_seconds);
    case Kind::recovering: return "recovering";
  }
  return "unavailable";
}

}  // namespace corvane::auth
