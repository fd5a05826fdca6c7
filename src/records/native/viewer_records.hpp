#pragma once
// The topic, alarm and audit records of a viewer envelope (read only), and the audit detail
// an imported dataset stores for every audit record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/native/viewer_enums.hpp"
#include "records/record.hpp"

namespace corvane::records {

struct NativeViewerTopic {
  std::uint16_t topic_id = 0;
  std::string alias;
  std::string viewer_name;
  std::optional<std::string> unit;
  std::string value_type;
  std::optional<std::string> category;
  std::optional<std::uint8_t> decimals;
};

struct NativeViewerAlarm {
  std::uint64_t sequence = 0;
  std::int64_t timestamp_epoch_ms = 0;
  NativeViewerAlarmState state = NativeViewerAlarmState::unknown;
  NativeViewerAlarmLevel level = NativeViewerAlarmLevel::unknown;
  std::string label;
  std::optional<std::string> topic_alias;
  std::optional<std::string> description;  // may be left off the array form
};

struct NativeViewerAudit {
  std::uint64_t sequence = 0;
  std::int64_t timestamp_epoch_ms = 0;
  std::optional<std::string> actor_display;
  std::optional<std::string> actor_rank;
  NativeViewerAuditAction action = NativeViewerAuditAction::unknown;
  std::optional<std::string> target_alias;
  // These four may be left off the array form.
  std::optional<std::string> action_label;
  std::optional<std::string> change;
  std::optional<std::string> client;
  std::optional<std::string> client_address;
};

struct StoredNativeAuditDetail {
  std::string action;
  std::string change;
  bool operator==(const StoredNativeAuditDetail&) const = default;
};

inline auto describe_record(std::type_identity<NativeViewerTopic>) {
  using R = NativeViewerTopic;
  return record<R>("NativeViewerTopic", field("topic_id", &R::topic_id), field("alias", &R::alias),
                   field("viewer_name", &R::viewer_name), field("unit", &R::unit),
                   field("value_type", &R::value_type), field("category", &R::category),
                   field("decimals", &R::decimals));
}

inline auto describe_record(std::type_identity<NativeViewerAlarm>) {
  using R = NativeViewerAlarm;
  return record<R>("NativeViewerAlarm", field("sequence", &R::sequence),
                   field("timestamp_epoch_ms", &R::timestamp_epoch_ms), field("state", &R::state),
                   field("level", &R::level), field("label", &R::label),
                   field("topic_alias", &R::topic_alias),
                   field("description", &R::description).defaulted());
}

inline auto describe_record(std::type_identity<NativeViewerAudit>) {
  using R = NativeViewerAudit;
  return record<R>("NativeViewerAudit", field("sequence", &R::sequence),
                   field("timestamp_epoch_ms", &R::timestamp_epoch_ms),
                   field("actor_display", &R::actor_display), field("actor_rank", &R::actor_rank),
                   field("action", &R::action), field("target_alias", &R::target_alias),
                   field("action_label", &R::action_label).defaulted(),
                   field("change", &R::change).defaulted(), field("client", &R::client).defaulted(),
                   field("client_address", &R::client_address).defaulted());
}

inline auto describe_record(std::type_identity<StoredNativeAuditDetail>) {
  using R = StoredNativeAuditDetail;
  return record<R>("StoredNativeAuditDetail", field("action", &R::action),
                   field("change", &R::change));
}

// "Sign In", "Sign Out", "Configuration Changed", "Alarm Action", "User Changed", "Unknown".
std::string_view native_audit_action_label(NativeViewerAuditAction action);

// The detail an audit record leaves: its action label (else the fixed label of its action)
// and its change (else its target alias, else empty).
StoredNativeAuditDetail native_audit_detail_for(const NativeViewerAudit& audit);

// The compact text of a detail: {"action":...,"change":...}.
std::string encode_native_audit_detail(std::string_view action, std::string_view change);

// Reads a stored detail back: the JSON record when the text is one, else the label the
// trimmed text equals or begins with (followed by ": "), else "Unknown" with no change.
StoredNativeAuditDetail decode_native_audit_detail(std::string_view stored);

}  // namespace corvane::records
