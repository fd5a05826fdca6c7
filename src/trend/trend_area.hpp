#pragma once
// The trend area's registration entry point: the trend-log commands of file mode and the
// trend databases, and the trend template commands, over the managed `TrendLogState`.

#include "host/area_context.hpp"
#include "host/command_registry.hpp"

namespace corvane::trend {

void register_trend_area(host::AreaContext& context, host::CommandRegistry& registry);

}  // namespace corvane::trend
