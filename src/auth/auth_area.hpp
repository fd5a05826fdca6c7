#pragma once
// The unit-authentication area's registration entry point: the one `AuthClient` of the
// process (managed state, by type) over the token store "corvane_auth.tokensdb.enc",
// sealed with the groups key, and the setup hook's `init_token_store` slot that loads
// it, and every authentication and user-administration command (auth_commands.hpp).
// Registered after the groups area, whose `GroupsService` holds the key.

#include "host/area_context.hpp"
#include "host/command_registry.hpp"

namespace corvane::auth {

void register_auth_area(host::AreaContext& context, host::CommandRegistry& registry);

}  // namespace corvane::auth
