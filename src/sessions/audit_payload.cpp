#include "sessions/audit_payload.hpp"

#include <nlohmann/json.hpp>

#include "core/json_nesting.hpp"
#include "records/text_trim.hpp"

namespace corvane::sessions {
namespace {

using nlohmann::json;

void mask_changes(json& changes) {
  if (!changes.is_array()) return;
  for (json& change : changes) {
    if (!change.is_object()) continue;
    auto payload = change.find("payload");
    if (payload == change.end() || !payload->is_string()) continue;
    *payload = mask_change_payload(payload->get_ref<const std::string&>());
  }
}

void mask_changes_of(json& holder) {
  if (!holder.is_object()) return;
  auto changes = holder.find("changes");
  if (changes != holder.end()) mask_changes(*changes);
}

}  // namespace

std::string mask_change_payload(std::string_view text) {
  const std::string_view trimmed = records::trim_white_space(text);
  if (text.empty() || trimmed.starts_with('{') || trimmed.starts_with('[')) return "--";
  return std::string(text);
}

std::string mask_audit_payload(const std::string& payload) {
  // Too deep to walk safely, so nothing of it is kept rather than anything in the clear.
  if (json_nests_deeper_than(payload)) return "--";
  json value = json::parse(payload, nullptr, false);
  if (value.is_discarded()) return payload;
  if (value.is_array()) {
    for (json& element : value) mask_changes_of(element);
  } else {
    mask_changes_of(value);
  }
  try {
    // nlohmann's object keeps its members sorted by name: the order asked for here.
    return value.dump();
  } catch (const json::exception&) {
    return payload;
  }
}

}  // namespace corvane::sessions
