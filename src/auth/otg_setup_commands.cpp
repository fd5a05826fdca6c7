// The set-up of the unit attached over USB: whether its agent has users yet, the
// creation of its first user (the start-up administrator) and the reset of that
// administrator's password while the unit is in construction. None leaves a session
// in the cache or registers this computer: the user signs in afterwards like any other.
#include "auth/auth_client.hpp"
#include "auth/auth_commands.hpp"
#include "auth/command_answers.hpp"
#include "auth/json_wipe.hpp"
#include "auth/methods.hpp"

namespace corvane::auth {

namespace {

using host::CommandCall;
using host::CommandOutcome;
using Task = asio::awaitable<CommandOutcome>;

host::Value setup_state(const std::optional<AuthCapabilities>& caps) {
  host::Value state = host::Value::object();
  if (caps && caps->provider_matches) {
    state["hasUsers"] = caps->has_users ? host::Value(*caps->has_users) : host::Value(nullptr);
    state["isSoloStartupAdmin"] = caps->is_solo_startup_admin;
  } else {
    state["hasUsers"] = nullptr;
    state["isSoloStartupAdmin"] = false;
  }
  return state;
}

Task corvane_auth_otg_setup_state(CommandCall& call) {
  auto auth = auth_client_of(call);
  if (!auth) co_return setup_state(std::nullopt);
  co_return setup_state(co_await auth->probe_auth_capabilities(auth->otg_device_ip()));
}

Task corvane_auth_otg_bootstrap_startup_admin(CommandCall& call) {
  auto auth = auth_client_of(call);
  if (!auth) co_return reject(auth_unavailable_error());
  if (!auth->enabled()) co_return reject(auth_disabled_error());
  const Wiped<std::string> password(call.args.text("password"));
  const Wiped<std::optional<std::string>> pin(call.args.optional_text("pin"));
  auto fields = bootstrap_user_fields(call.args.text("username"), call.args.text("firstName"),
                                      call.args.text("lastName"), *password, *pin);
  if (!fields) co_return reject(fields.error());

  const std::string& ip = auth->otg_device_ip();
  auth->cancel_background_recovery(ip);
  auto guard = auth->try_begin_sign_in(ip);
  if (!guard) {
    wipe_json(*fields);
    co_return reject(sign_in_conflict_error());
  }
  auto transport = co_await auth->connect_checked(ip);
  if (!transport) {
    wipe_json(*fields);
    co_return reject(to_auth_error(transport.error()));
  }
  // Sent whatever "hasUsers" said: the unit's answer to the request decides.
  Json params = Json::object();
  params["payload"] = std::move(*fields);
  auto reply =
      co_await auth_rpc_call(*transport, k_rpc_timeout, "bootstrapUser", std::move(params));
  if (!reply) co_return reject(to_auth_error(reply.error()));
  co_return answer_reply(std::move(*reply));
}

Task corvane_auth_otg_construction_reset(CommandCall& call) {
  auto auth = auth_client_of(call);
  if (!auth) co_return reject(auth_unavailable_error());
  if (!auth->enabled()) co_return reject(auth_disabled_error());
  const std::string& ip = auth->otg_device_ip();
  // The reset exists for a lost administrator password, so it needs no session here:
  // the unit's agent decides whether it is in a state that allows it.
  const Wiped<std::string> new_password(call.args.text("newPassword"));

  auth->cancel_background_recovery(ip);
  auto guard = auth->try_begin_sign_in(ip);
  if (!guard) co_return reject(sign_in_conflict_error());
  auto transport = co_await auth->connect_checked(ip);
  if (!transport) co_return reject(to_auth_error(transport.error()));
  auto reply =
      co_await auth_rpc_call(*transport, k_rpc_timeout, "soloStartupReset", Json::object());
  if (!reply) co_return reject(to_auth_error(reply.error()));
  auto session = parse_session_reply(*reply);
  wipe_json(*reply);
  if (!session) co_return reject(to_auth_error(session.error()));

  // The reset's session serves the password change alone and is ended on the unit
  // whatever the change's outcome; it is never cached.
  auto changed =
      co_await rpc_change_password(*transport, session->session_token, *new_password, std::nullopt);
  Json logout = Json::object();
  logout["sessionToken"] = session->session_token;
  (void)co_await auth_rpc_call(*transport, k_rpc_timeout, "logout", std::move(logout));
  wipe_text(session->session_token);
  auth->remove_session(ip);
  if (!changed) co_return reject(to_auth_error(changed.error()));
  wipe_json(*changed);
  host::Value result = host::Value::object();
  result["username"] = session->username;
  co_return result;
}

}  // namespace

void register_otg_setup_commands(host::CommandRegistry& registry) {
  registry.add_task("corvane_auth_otg_setup_state", corvane_auth_otg_setup_state);
  registry.add_task("corvane_auth_otg_bootstrap_startup_admin",
                    corvane_auth_otg_bootstrap_startup_admin);
  registry.add_task("corvane_auth_otg_construction_reset", corvane_auth_otg_construction_reset);
}

}  // namespace corvane::auth
