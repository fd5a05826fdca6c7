#pragma once
// `export_device_native_format`: one unit's trend data and logs packed into a protected
// native package, over the unit's trend server. One export at a time. At registration the
// staging folders that killed consoles' exports left in the temporary folder are removed,
// on a blocking thread.

#include "host/area_context.hpp"
#include "host/command_registry.hpp"

namespace corvane::native {

void register_package_export_command(host::AreaContext& context, host::CommandRegistry& registry);

}  // namespace corvane::native
