/*
 * Looks up the shared client for a command and turns results into its outcome, a rejection on
 * failure.
 */
#include "auth/command_answers.hpp"

#include "auth/auth_client.hpp"
#include "auth/json_wipe.hpp"

namespace corvane::auth {

std::shared_ptr<AuthClient> auth_client_of(const host::CommandCall& call) {
  return call.context.state().find<AuthClient>();
}

AuthError auth_unavailable_error() {
  return new_auth_error("INTERNAL",
                        "corvane-auth unavailable: the token store could not be set up");
}

host::CommandOutcome reject(const AuthError& error) { return Err(records::to_value(error)); }

host::CommandOutcome answer_reply(AuthResult<Json> reply) {
  if (!reply) return reject(reply.error());
  // Must come before wipe_json, which empties the reply's string values in place; wiping first
  // would answer with blank texts.
  host::Value answer(*reply);
  wipe_json(*reply);
  return answer;
}

}  // namespace corvane::auth
