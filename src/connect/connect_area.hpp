#pragma once
// The device connection commands' registration entry point: writing to a unit,
// editing device records with and without a credential check, adding units with a
// credential check or through their authentication agent, signing a unit in again with
// a recovery code, the user role lookup and the monitoring preset commands.

#include "host/area_context.hpp"
#include "host/command_registry.hpp"

namespace corvane::connect {

void register_connect_area(host::AreaContext& context, host::CommandRegistry& registry);

}  // namespace corvane::connect
