#pragma once
// The device history area's registration entry point: the history commands over the
// `HistoryState` that the managed `TrendLogState` holds.

#include "host/area_context.hpp"
#include "host/command_registry.hpp"

namespace corvane::history {

void register_history_area(host::AreaContext& context, host::CommandRegistry& registry);

}  // namespace corvane::history
