#pragma once
// The authentication and user-administration commands, registered by the auth area.
// Every "corvane_auth_" command but corvane_auth_available rejects with {code, message};
// the bridge's refusals of bad arguments stay plain texts.
#include "host/command_registry.hpp"

namespace corvane::auth {

// Sign-in with password, second factor and recovery code.
void register_sign_in_commands(host::CommandRegistry& registry);
// The unit's sign-in state: available, validate, resume, prepare re-authentication,
// sign-out, and the role of the signed-in user.
void register_session_commands(host::CommandRegistry& registry);
// One request on behalf of the signed-in user: users, their export and import, recovery
// codes, two-factor set-up.
void register_guarded_commands(host::CommandRegistry& registry);
// The user's own password and PIN.
void register_password_commands(host::CommandRegistry& registry);
// The unit attached over USB: set-up state, first user, construction reset.
void register_otg_setup_commands(host::CommandRegistry& registry);

inline void register_auth_commands(host::CommandRegistry& registry) {
  register_sign_in_commands(registry);
  register_session_commands(registry);
  register_guarded_commands(registry);
  register_password_commands(registry);
  register_otg_setup_commands(registry);
}

}  // namespace corvane::auth
