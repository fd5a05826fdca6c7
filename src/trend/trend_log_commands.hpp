#pragma once
// The trend-log commands of file mode and the trend databases: set-up, CSV import and
// its cancel, the imported files, the loaded-data queries and graphs, the file CSV
// export and its cancel, and the clearing of both trend stores. Private to the area.

#include "host/command_registry.hpp"
#include "trend/trend_templates.hpp"

namespace corvane::trend {

void register_trend_log_commands(host::CommandRegistry& registry, DataFolder data_folder);

}  // namespace corvane::trend
