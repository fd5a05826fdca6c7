#pragma once
// Registers the groups commands. The handlers find the `GroupsService` in the managed
// state and run on the blocking pool (file I/O, key derivation).

#include "host/command_registry.hpp"

namespace corvane::groups {

void register_groups_commands(host::CommandRegistry& registry);

}  // namespace corvane::groups
