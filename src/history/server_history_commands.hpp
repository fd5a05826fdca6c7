#pragma once
// The two commands that load a unit's history from its trend server: load_device_history
// (every day the server lists, answering the final status record) and import_device_logs
// (the days the caller names, answering the number of raw records stored).

#include "host/command_registry.hpp"

namespace corvane::history {

void register_server_history_commands(host::CommandRegistry& registry);

}  // namespace corvane::history
