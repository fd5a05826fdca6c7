#pragma once
// The closed enumerations of the viewer's alarm and audit records (read only). "unknown" is
// an ordinary value, read only from its own text.

#include "records/record.hpp"

namespace corvane::records {

enum class NativeViewerAlarmLevel { critical, warning, advisory, information, unknown };
enum class NativeViewerAlarmState { raised, cleared, updated, unknown };
enum class NativeViewerAuditAction {
  sign_in,
  sign_out,
  configuration_changed,
  alarm_action,
  user_changed,
  unknown
};

inline auto describe_enum(std::type_identity<NativeViewerAlarmLevel>) {
  return enum_table<NativeViewerAlarmLevel>(
      {"critical", "warning", "advisory", "information", "unknown"});
}

inline auto describe_enum(std::type_identity<NativeViewerAlarmState>) {
  return enum_table<NativeViewerAlarmState>({"raised", "cleared", "updated", "unknown"});
}

inline auto describe_enum(std::type_identity<NativeViewerAuditAction>) {
  return enum_table<NativeViewerAuditAction>(
      {"sign_in", "sign_out", "configuration_changed", "alarm_action", "user_changed", "unknown"});
}

}  // namespace corvane::records
