#pragma once
// The commands that read a unit's trend server and keep nothing: the trend summary, the
// day catalogue, one day's manifest, the sync plan and the alarm or audit log catalogue.
// Each builds its own client for the call. Private to the area.

#include "host/command_registry.hpp"

namespace corvane::trend {

void register_trend_server_commands(host::CommandRegistry& registry);

}  // namespace corvane::trend
