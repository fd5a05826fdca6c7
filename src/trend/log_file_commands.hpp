#pragma once
// The commands around log files and finished exports: the log CSV export of rows the front
// end prepared, the alarm log of the native dataset file mode shows, and showing an
// exported file in the file manager. Private to the area.

#include "host/command_registry.hpp"

namespace corvane::trend {

void register_log_file_commands(host::CommandRegistry& registry);

}  // namespace corvane::trend
