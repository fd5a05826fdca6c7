// The operator's sign-ins to a unit's agent: password, second factor and recovery code.
// Each holds the unit's sign-in guard from before its first request to its answer, and
// ends in the shared completion (`finalize_sign_in`).
#include "auth/auth_client.hpp"
#include "auth/json_wipe.hpp"

namespace corvane::auth {

// Yields a transport only after the unit has answered a hasUsers request on it. The probe also
// runs on a transport that the registry already had, so a connection that is up but gets no answer
// ends here as an error, before any code is sent.
asio::awaitable<RpcResult<TransportPtr>> AuthClient::connect_checked(const std::string& ip) {
  auto transport = co_await registry_->connect(ip);
  if (!transport) co_return Err(std::move(transport).error());
  if (auto reachable = co_await rpc_has_users(*transport); !reachable)
    co_return Err(std::move(reachable).error());
  co_return std::move(*transport);
}

asio::awaitable<AuthResult<SignInResult>> AuthClient::sign_in(const std::string& ip,
                                                              const std::string& username,
                                                              const std::string& password) {
  if (!enabled()) co_return Err(auth_disabled_error());
  cancel_background_recovery(ip);
  // The guard is a local of the coroutine, so it is held across each co_await below until the
  // result is returned. A second sign-in to the same unit meanwhile gets the conflict error and
  // does not wait.
  auto guard = try_begin_sign_in(ip);
  if (!guard) co_return Err(sign_in_conflict_error());
  // The same user is still signed in: nothing to ask the unit, the password is unused.
  if (auto cached = get_valid_session(ip);
      cached && eq_ignore_ascii_case(cached->username, username)) {
    co_return SignInResult::signed_in(cached->username, cached->roles,
                                      cached->must_change_password);
  }
  auto login = co_await password_login(ip, username, password);
  if (!login) co_return Err(to_auth_error(login.error()));
  // A login without a session means the unit wants a second factor. The token is wiped only after
  // the answer has been built from it, and the caller passes it back through verify_2fa.
  if (!login->session) {
    auto challenge = SignInResult::second_factor_required(login->challenge_token);
    wipe_text(login->challenge_token);
    co_return challenge;
  }
  co_return co_await finalize_sign_in(std::move(*login->session), ip, login->transport, username,
                                      false);
}

asio::awaitable<AuthResult<SignInResult>> AuthClient::verify_2fa(
    const std::string& ip, const std::string& challenge_token, const std::string& code,
    std::optional<std::string> username) {
  // No switch-off check: the unit that issued the challenge judges the code.
  Json params = Json::object();
  params["challengeToken"] = challenge_token;
  // Indexing the missing "payload" creates it as an object, so the code ends up nested as
  // payload.code beside the top-level challengeToken.
  params["payload"]["code"] = code;
  co_return co_await code_sign_in(ip, "verify2fa", std::move(params), std::move(username), false);
}

asio::awaitable<AuthResult<SignInResult>> AuthClient::otrc_login(
    std::string ip, std::string code, std::optional<std::string> username) {
  // The code is moved into a holder that lives as long as the coroutine, so the early return below
  // is covered as well.
  const Wiped<std::string> kept(std::move(code));
  if (!enabled()) co_return Err(auth_disabled_error());
  Json params = Json::object();
  params["payload"]["code"] = *kept;
  // A blank username is left out of the request. The hint handed on below is the untrimmed
  // original.
  if (username && !trim_white(*username).empty()) params["username"] = trim_white(*username);
  co_return co_await code_sign_in(ip, "otrcLogin", std::move(params), std::move(username), true);
}

// The common path of verify_2fa and otrc_login: guard, checked connection, one request, parse,
// completion. `via_recovery_code` selects the reply parser and is passed on to finalize_sign_in.
asio::awaitable<AuthResult<SignInResult>> AuthClient::code_sign_in(const std::string& ip,
                                                                   std::string_view method,
                                                                   Json params,
                                                                   std::optional<std::string> hint,
                                                                   bool via_recovery_code) {
  cancel_background_recovery(ip);
  auto guard = try_begin_sign_in(ip);
  if (!guard) {
    // The params hold the code, so each exit before the request wipes them here. Once moved into
    // auth_rpc_call they are wiped by auth_rpc_request after serializing.
    wipe_json(params);
    co_return Err(sign_in_conflict_error());
  }
  auto transport = co_await connect_checked(ip);
  if (!transport) {
    wipe_json(params);
    co_return Err(to_auth_error(transport.error()));
  }
  auto reply = co_await auth_rpc_call(*transport, k_rpc_timeout, method, std::move(params));
  if (!reply) co_return Err(to_auth_error(reply.error()));
  auto parsed = via_recovery_code ? parse_otrc_session_reply(*reply) : parse_session_reply(*reply);
  // Wiped before the parse result is looked at, so a reply that does not parse is cleared too.
  wipe_json(*reply);
  if (!parsed) co_return Err(to_auth_error(parsed.error()));
  co_return co_await finalize_sign_in(std::move(*parsed), ip, *transport, std::move(hint),
                                      via_recovery_code);
}

}  // namespace corvane::auth
