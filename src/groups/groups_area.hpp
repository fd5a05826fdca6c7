#pragma once
// The groups area's registration entry point: the managed `GroupsService` and
// `NativeMasterKeyStore`, the shell's calls into the groups store (the groups key, the
// groups file), the live-connection hooks over `DeviceConnections`, and the commands.

#include "host/area_context.hpp"
#include "host/command_registry.hpp"

namespace corvane::groups {

void register_groups_area(host::AreaContext& context, host::CommandRegistry& registry);

}  // namespace corvane::groups
