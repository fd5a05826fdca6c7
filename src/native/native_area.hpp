#pragma once
// The native area's commands: native packages and the datasets imported from them.

#include "host/area_context.hpp"
#include "host/command_registry.hpp"

namespace corvane::native {

void register_native_area(host::AreaContext& context, host::CommandRegistry& registry);

}  // namespace corvane::native
