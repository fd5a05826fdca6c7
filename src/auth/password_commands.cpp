// The signed-in user's own password and PIN. Both go to the unit with what the user
// gave (a current secret only when given) and come back with its answer: the unit
// checks the current secret and the rules for the new one, so a check here would only
// stand in front of the one that counts.
#include "auth/auth_client.hpp"
#include "auth/auth_commands.hpp"
#include "auth/command_answers.hpp"
#include "auth/json_wipe.hpp"
#include "auth/methods.hpp"
#include "auth/unit_session_step.hpp"

namespace corvane::auth {

namespace {

using host::CommandCall;
using host::CommandOutcome;
using Task = asio::awaitable<CommandOutcome>;
using Secret = Wiped<std::optional<std::string>>;

// The session a password change goes out with: the cached one even when it has expired
// (the change that a sign-in demanded must not fail on the session's age), else one
// ensured through silent renewal.
asio::awaitable<AuthResult<UnitSession>> password_session(AuthClient& auth, const std::string& ip) {
  auto transport = co_await auth.transports().connect(ip);
  if (!transport) co_return Err(to_auth_error(transport.error()));
  auto cached = auth.get_valid_session(ip);
  if (!cached || cached->session_token.empty()) cached = auth.peek_session(ip);
  if (cached && !cached->session_token.empty())
    co_return UnitSession{std::move(*transport), cached->session_token};
  auto ensured = co_await auth.ensure_unit_session(ip);
  if (!ensured) co_return Err(std::move(ensured).error());
  co_return std::move(*ensured);
}

Task corvane_auth_change_password(CommandCall& call) {
  auto auth = auth_client_of(call);
  if (!auth) co_return reject(auth_unavailable_error());
  if (!auth->enabled()) co_return reject(auth_disabled_error());
  const auto ip = call.args.text("ip");
  const Secret current(call.args.optional_text("currentPassword"));
  const Wiped<std::string> next(call.args.text("newPassword"));

  auto chosen = co_await password_session(*auth, ip);
  if (!chosen) co_return reject(chosen.error());
  // A rejected session is neither dropped nor retried: the user's answer is the unit's.
  auto reply =
      co_await rpc_change_password(chosen->transport, chosen->session_token, *next, *current);
  wipe_text(chosen->session_token);
  if (!reply) co_return reject(to_auth_error(reply.error()));
  co_return answer_reply(std::move(*reply));
}

Task corvane_auth_change_pin(CommandCall& call) {
  auto auth = auth_client_of(call);
  if (!auth) co_return reject(auth_unavailable_error());
  if (!auth->enabled()) co_return reject(auth_disabled_error());
  const auto ip = call.args.text("ip");
  const Secret current_password(call.args.optional_text("currentPassword"));
  const Secret current_pin(call.args.optional_text("currentPin"));
  const Wiped<std::string> next(call.args.text("newPin"));
  co_return answer_reply(co_await run_with_unit_session(
      *auth, ip, RetryOnce::no, [&](const TransportPtr& t, const std::string& token) {
        return rpc_change_pin(t, token, *next, *current_password, *current_pin);
      }));
}

}  // namespace

void register_password_commands(host::CommandRegistry& registry) {
  registry.add_task("corvane_auth_change_password", corvane_auth_change_password);
  registry.add_task("corvane_auth_change_pin", corvane_auth_change_pin);
}

}  // namespace corvane::auth
