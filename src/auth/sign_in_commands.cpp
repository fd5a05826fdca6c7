// The sign-in commands: password, second factor and recovery code. Each answers the
// SignInResult record or the {code, message} rejection; the work is the client's.
#include "auth/auth_client.hpp"
#include "auth/auth_commands.hpp"
#include "auth/command_answers.hpp"
#include "auth/json_wipe.hpp"

namespace corvane::auth {

namespace {

using host::CommandCall;
using host::CommandOutcome;
using Task = asio::awaitable<CommandOutcome>;

Task corvane_auth_sign_in(CommandCall& call) {
  auto auth = auth_client_of(call);
  if (!auth) co_return reject(auth_unavailable_error());
  // sign_in takes the password by reference, so this local must outlive the awaited call. It does,
  // as it belongs to the coroutine's frame.
  const Wiped<std::string> password(call.args.text("password"));
  co_return answer_record(
      co_await auth->sign_in(call.args.text("ip"), call.args.text("username"), *password));
}

Task corvane_auth_verify_2fa(CommandCall& call) {
  auto auth = auth_client_of(call);
  if (!auth) co_return reject(auth_unavailable_error());
  const Wiped<std::string> challenge(call.args.text("challengeToken"));
  const Wiped<std::string> code(call.args.text("code"));
  // An absent username is passed on as an empty optional and becomes the hint for completing the
  // sign-in.
  co_return answer_record(co_await auth->verify_2fa(call.args.text("ip"), *challenge, *code,
                                                    call.args.optional_text("username")));
}

Task corvane_auth_otrc_login(CommandCall& call) {
  auto auth = auth_client_of(call);
  if (!auth) co_return reject(auth_unavailable_error());
  // No local holder is needed for the code here: otrc_login takes it by value and moves it into
  // its own.
  co_return answer_record(co_await auth->otrc_login(call.args.text("ip"), call.args.text("code"),
                                                    call.args.optional_text("username")));
}

}  // namespace

// Binds each handler to the command name it is called by. The handlers have internal linkage, so
// this function is the way to reach them from outside.
void register_sign_in_commands(host::CommandRegistry& registry) {
  registry.add_task("corvane_auth_sign_in", corvane_auth_sign_in);
  registry.add_task("corvane_auth_verify_2fa", corvane_auth_verify_2fa);
  registry.add_task("corvane_auth_otrc_login", corvane_auth_otrc_login);
}

}  // namespace corvane::auth
