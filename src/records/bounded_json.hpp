#pragma once
// JSON text from outside (a unit's payloads, an agent's replies) parsed into the value tree
// only when it nests no deeper than the record reader allows (core/json_nesting.hpp says
// why).
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::records {

// The parsed value, or a discarded one (`is_discarded()`) when the text is not JSON or
// nests too deep.
nlohmann::json parse_bounded_json(std::string_view text);

}  // namespace corvane::records
