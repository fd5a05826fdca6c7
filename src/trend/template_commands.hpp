#pragma once
// The trend template commands: list, save, delete, device defaults, the storage folder,
// and moving templates across the folder's edge (export of one, export of a selection,
// import of a file). Private to the area.

#include "host/command_registry.hpp"
#include "trend/trend_templates.hpp"

namespace corvane::trend {

void register_template_commands(host::CommandRegistry& registry, DataFolder data_folder);

}  // namespace corvane::trend
