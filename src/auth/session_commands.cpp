// The commands that act on a unit's sign-in state without signing in anew: is the agent
// there, does the saved sign-in hold, resume it, forget the session before signing in
// again, sign out, and the role of the signed-in user. None takes the sign-in guard or
// sends a password.
#include <cstdio>

#include "auth/auth_client.hpp"
#include "auth/auth_commands.hpp"
#include "auth/command_answers.hpp"
#include "auth/session_validation.hpp"

namespace corvane::auth {

namespace {

using host::CommandCall;
using host::CommandOutcome;
using Kind = AuthValidationStatus::Kind;
using Task = asio::awaitable<CommandOutcome>;

// Refusals after which background recovery may still bring the session back.
bool recovery_may_help(std::string_view code) {
  return code == "CREDENTIAL_CHANGED" || code == "SESSION_EXPIRED" || code == "NO_CREDENTIALS" ||
         code == "DEVICE_EXPIRED";
}

bool renewal_refused(std::string_view code) {
  return code == "CREDENTIAL_CHANGED" || code == "DEVICE_EXPIRED" || code == "UNAUTHORIZED";
}

SignInResult resumed(const AuthSession& session) {
  return SignInResult::signed_in(session.username, session.roles, session.must_change_password);
}

Task corvane_auth_available(CommandCall& call) {
  auto auth = auth_client_of(call);
  if (!auth || !auth->enabled()) co_return host::Value(false);
  const auto ip = call.args.text("ip");
  auto caps = co_await auth->probe_auth_capabilities(ip);
  if (!caps || !caps->provider_matches) co_return host::Value(false);
  if (caps->has_users != true) {
    std::printf("[CorvaneAuth] %s: capability discovered; active hasUsers will decide readiness\n",
                ip.c_str());
    std::fflush(stdout);
  }
  co_return host::Value(true);
}

Task validate_corvane_auth_session(CommandCall& call) {
  auto auth = auth_client_of(call);
  if (!auth) co_return host::Value("unavailable");
  const auto ip = call.args.text("ipAddress");
  auto status = co_await load_stored_auth_credentials(*auth, ip);
  if (status.kind == Kind::invalid && recovery_may_help(status.error.code) &&
      ip != auth->otg_device_ip() && !auth->is_recovery_blocked(ip)) {
    status = AuthValidationStatus::of(Kind::recovering);
  }
  co_return host::Value(auth_validation_status_text(status));
}

Task corvane_auth_resume(CommandCall& call) {
  auto auth = auth_client_of(call);
  if (!auth || !auth->enabled()) co_return host::Value(nullptr);
  const auto ip = call.args.text("ip");
  if (auto session = auth->get_valid_session(ip)) co_return records::to_value(resumed(*session));
  auto stored = auth->store().get(ip);
  if (!stored || !auth->may_renew_silently(ip)) co_return host::Value(nullptr);
  auto renewed = co_await auth->renew_device_session(ip, *stored);
  if (renewed) co_return records::to_value(resumed(*renewed));
  if (renewal_refused(renewed.error().code)) {
    auth->remove_session(ip);  // the stored device token stays for a later sign-in
    co_return host::Value(nullptr);
  }
  co_return reject(renewed.error());
}

Task corvane_auth_prepare_reauthentication(CommandCall& call) {
  if (auto auth = auth_client_of(call)) {
    const auto ip = call.args.text("ip");
    auth->cancel_background_recovery(ip);
    auth->remove_session(ip);
  }
  co_return host::Value(nullptr);
}

Task corvane_auth_sign_out(CommandCall& call) {
  auto auth = auth_client_of(call);
  if (!auth) co_return reject(auth_unavailable_error());
  const auto ip = call.args.text("ip");
  auth->cancel_background_recovery(ip);
  if (ip == auth->otg_device_ip()) auth->set_otg_device_registered(false);
  auth->remove_session(ip);
  // No "logout" to the unit: the device registration is forgotten here only.
  if (auto removed = auth->store().remove(ip); !removed)
    co_return reject(new_auth_error("INTERNAL", removed.error()));
  co_return host::Value(nullptr);
}

}  // namespace

void register_session_commands(host::CommandRegistry& registry) {
  registry.add_task("corvane_auth_available", corvane_auth_available);
  registry.add_task("validate_corvane_auth_session", validate_corvane_auth_session);
  registry.add_task("corvane_auth_resume", corvane_auth_resume);
  registry.add_task("corvane_auth_prepare_reauthentication", corvane_auth_prepare_reauthentication);
  registry.add_task("corvane_auth_sign_out", corvane_auth_sign_out);
  // On the main thread: reads the session cache only, never the unit.
  registry.add_sync("get_corvane_auth_role", [](CommandCall& call) -> CommandOutcome {
    auto auth = auth_client_of(call);
    if (!auth) return host::Value(nullptr);
    auto rank = auth->session_role(call.args.text("ipAddress"));
    if (!rank) return host::Value(nullptr);
    return host::Value(static_cast<int>(*rank));
  });
}

}  // namespace corvane::auth
