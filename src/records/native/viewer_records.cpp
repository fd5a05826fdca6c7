/*
 * Builds, writes and reads back the detail text stored for an audit record. New details are JSON,
 * while the decoder also takes plain label text and answers "Unknown" instead of failing.
 */
#include "records/native/viewer_records.hpp"

#include <array>

#include "records/text_trim.hpp"

namespace corvane::records {
namespace {

// Indexed by `NativeViewerAuditAction`, so the order must follow that enumeration; the decoder
// also matches stored text against these labels.
constexpr std::array<std::string_view, 6> labels = {
    "Sign In", "Sign Out", "Configuration Changed", "Alarm Action", "User Changed", "Unknown"};

}  // namespace

std::string_view native_audit_action_label(NativeViewerAuditAction action) {
  return labels[static_cast<std::size_t>(action)];
}

StoredNativeAuditDetail native_audit_detail_for(const NativeViewerAudit& audit) {
  StoredNativeAuditDetail detail;
  detail.action = audit.action_label ? *audit.action_label
                                     : std::string(native_audit_action_label(audit.action));
  if (audit.change) {
    detail.change = *audit.change;
  } else if (audit.target_alias) {
    detail.change = *audit.target_alias;
  }
  return detail;
}

std::string encode_native_audit_detail(std::string_view action, std::string_view change) {
  return to_compact(StoredNativeAuditDetail{std::string(action), std::string(change)});
}

StoredNativeAuditDetail decode_native_audit_detail(std::string_view stored) {
  if (auto detail = from_text<StoredNativeAuditDetail>(stored)) return std::move(*detail);
  const std::string_view text = trim_white_space(stored);
  for (std::string_view label : labels) {
    if (text == label) return {std::string(label), {}};
    // "Alarm Action: reset" matches the 12-character label, then ": ", and the change starts at
    // index 14. "Alarm Action:" alone is too short and ends as "Unknown".
    if (text.size() > label.size() + 1 && text.substr(0, label.size()) == label &&
        text.substr(label.size(), 2) == ": ") {
      return {std::string(label), std::string(text.substr(label.size() + 2))};
    }
  }
  return {"Unknown", {}};
}

}  // namespace corvane::records
