#pragma once
// Whether a unit's saved sign-in still holds: the user of its valid cached session (else
// of its stored device token) is asked of the unit through an ensured session, and the
// outcome is classified for the page's repeated session check.
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "auth/auth_errors.hpp"

namespace corvane::auth {

class AuthClient;

struct AuthValidationStatus {
  enum class Kind : std::uint8_t { valid, invalid, unavailable, rate_limited, recovering };
  Kind kind = Kind::valid;
  AuthError error;                        // invalid and unavailable: why
  std::uint64_t retry_after_seconds = 0;  // rate_limited

  static AuthValidationStatus of(Kind kind, AuthError error = {}) {
    return {kind, std::move(error), 0};
  }
};

// Completes after at most two requests (a rejected session is renewed once); never
// fails; any worker thread.
boost::asio::awaitable<AuthValidationStatus> load_stored_auth_credentials(AuthClient& auth,
                                                                          const std::string& ip);

// "valid", "invalid", "unavailable", "rate_limited:<seconds>" or "recovering".
std::string auth_validation_status_text(const AuthValidationStatus& status);

}  // namespace corvane::auth
