#pragma once
// The device-mode trend commands over a unit's data: the graph query over the device
// trend store, and the CSV export straight from the unit's trend server. Private to the
// area.
//
// The export reaches the trend server through the managed `DeviceTrendServerAccess`
// (trend/device_trend_export.hpp), which registration sets to the unit's own trend server
// unless one is managed already.

#include "host/area_context.hpp"
#include "host/command_registry.hpp"

namespace corvane::trend {

void register_device_trend_commands(host::AreaContext& context, host::CommandRegistry& registry);

}  // namespace corvane::trend
