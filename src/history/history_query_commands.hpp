#pragma once
// The history's reading commands: the paged query with its cancel, the single-row detail
// and the CSV export, over the `HistoryState` of the managed `TrendLogState`.

#include "host/command_registry.hpp"

namespace corvane::history {

void register_history_query_commands(host::CommandRegistry& registry);

}  // namespace corvane::history
