/*
 * Ensures a session, sends the request with it and sorts the outcome: a rejected session goes
 * round the loop again if attempts remain, and anything else ends the call at once.
 */
#include "auth/unit_session_step.hpp"

#include "auth/auth_client.hpp"
#include "auth/json_wipe.hpp"

namespace corvane::auth {

asio::awaitable<AuthResult<Json>> run_with_unit_session(AuthClient& auth, const std::string& ip,
                                                        RetryOnce retry,
                                                        const SessionRequest& request) {
  const int attempts = retry == RetryOnce::yes ? 2 : 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    auto session = co_await auth.ensure_unit_session(ip);
    if (!session) co_return Err(std::move(session).error());
    auto reply = co_await request(session->transport, session->session_token);
    // Wiped before the outcome is looked at, so that it happens on each of the paths below,
    // failures included.
    wipe_text(session->session_token);
    if (reply) co_return std::move(*reply);
    const auto* unit = reply.error().unit_error();
    if (unit == nullptr || !is_session_rejected(unit->code, unit->message))
      co_return Err(to_auth_error(reply.error()));
    // Dropped for every command of the unit: the next one renews or fails.
    auth.remove_session(ip);
  }
  // Reached only when the last allowed attempt was also rejected for its session.
  co_return Err(session_expired_error());
}

}  // namespace corvane::auth
