/*
 * Holds the fixed list of events with their payload forms and decides which names are well formed.
 * The two checks are separate: a name can pass the spelling check and still be absent from the
 * list.
 */
#include "app/events_table.hpp"

#include <array>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace corvane::app {
namespace {

using F = PayloadForm;

// The size is part of the type: an entry too many does not compile, but one too few leaves a blank
// entry at the end, so change the 32 with the list.
constexpr std::array<EventSpec, 32> k_events = {{
    {"corvane_device_found", F::object},
    {"corvane_discovery_done", F::object},
    {"decorations_state", F::json_text},
    {"device-history-progress", F::object},
    {"device:access-revoked", F::json_text},
    {"device:credentials-invalid", F::json_text},
    {"device:credentials-valid", F::json_text},
    {"device_alarms_updated", F::json_text},
    {"device_boot_status", F::json_text},
    {"device_connected", F::json_text},
    {"device_data_batch", F::json_text},
    {"device_disconnected", F::json_text},
    {"device_quality_updated", F::either},
    {"device_topics_released", F::object},
    {"device_write_failed", F::object},
    // The groups store's: its groups came back from a backup.
    {"groups_restored_from_backup", F::object},
    {"mqtt_auth_error", F::json_text},
    {"mqtt_batch_rate_limited", F::json_text},
    {"mqtt_batch_restarted", F::json_text},
    {"mqtt_batch_stalled", F::json_text},
    {"mqtt_connection_complete", F::json_text},
    {"mqtt_connection_error", F::json_text},
    {"mqtt_connection_restart", F::json_text},
    {"mqtt_connection_start", F::json_text},
    {"mqtt_connection_success", F::json_text},
    {"mqtt_data_error", F::object},
    {"network_changed", F::json_text},
    {"otg_device_offline", F::json_text},
    {"otg_device_online", F::json_text},
    {"reconnect_progress", F::json_text},
    {"trend-server-export-progress", F::object},
    {"trend-server-import-progress", F::object},
}};

// Letter and other numbers count besides decimal digits, so "½" passes as well as "5".
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::span<const EventSpec> events_table() { return k_events; }

// The result points into the constant table and stays valid for the whole run; null means the name
// is not listed.
const EventSpec* find_event(std::string_view name) {
  for (const EventSpec& spec : k_events) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // Reads one whole code point and moves `i` past it; malformed UTF-8 gives a negative `c`. For
    // "a/é" the loop runs three times over four bytes, while "a b" is refused at the space.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    if (!is_alphanumeric(c)) return false;
  }
  return true;
}

}  // namespace corvane::app
