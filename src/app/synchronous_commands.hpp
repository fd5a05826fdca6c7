#pragma once
// The main-thread commands whose work is the shell's own: get_otg_device_ip and
// get_local_ip. The other nine are registered by the areas that do their work.

#include "host/command_registry.hpp"

namespace corvane::app {

void register_synchronous_commands(host::CommandRegistry& registry);

}  // namespace corvane::app
