#pragma once
// The device trend selection import: a unit's trend data for a time range and a set of
// topics, from the unit's trend server into the device trend store, with
// "trend-server-import-progress" events (Planning, Downloading, Importing, Complete).
// Private to the area.

#include "host/command_registry.hpp"
#include "trend/trend_templates.hpp"

namespace corvane::trend {

void register_device_trend_import_commands(host::CommandRegistry& registry, DataFolder data_folder);

}  // namespace corvane::trend
