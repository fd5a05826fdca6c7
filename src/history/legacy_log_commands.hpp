#pragma once
// The alarm and audit log page commands over a unit's completed history:
// `query_alarm_logs` and `query_audit_logs`. Private to the area.

#include "host/command_registry.hpp"

namespace corvane::history {

void register_legacy_log_commands(host::CommandRegistry& registry);

}  // namespace corvane::history
