#pragma once
// The console's areas, assembled: each area's registration entry point, called once at
// start-up in the order the areas build on each other.

#include "host/area_context.hpp"
#include "host/command_registry.hpp"

namespace corvane::app {

void register_areas(host::AreaContext& context, host::CommandRegistry& registry);

}  // namespace corvane::app
