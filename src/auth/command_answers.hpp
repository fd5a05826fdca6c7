#pragma once
// How the authentication commands answer the page: a unit's reply as received (object
// keys in the order its JSON tree holds them), a record in its declared key order, or
// the {code, message} rejection. The unit's replies carry tokens and codes: the reply's
// own texts are wiped once the answer holds them.
#include <memory>

#include "auth/auth_errors.hpp"
#include "host/command_registry.hpp"
#include "records/record.hpp"

namespace corvane::auth {

class AuthClient;

// The console's one client; null when the token store could not be set up.
std::shared_ptr<AuthClient> auth_client_of(const host::CommandCall& call);

// Why a command could not reach any unit: the client is missing from this run.
AuthError auth_unavailable_error();

host::CommandOutcome reject(const AuthError& error);
host::CommandOutcome answer_reply(AuthResult<Json> reply);

template <class T>
host::CommandOutcome answer_record(const AuthResult<T>& result) {
  if (!result) return reject(result.error());
  return records::to_value(*result);
}

}  // namespace corvane::auth
