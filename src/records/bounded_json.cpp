/*
 * Scans the raw text's nesting before parsing, so too-deep input never reaches the parser, which
 * reports bad JSON without throwing.
 */
#include "records/bounded_json.hpp"

#include "core/json_nesting.hpp"

namespace corvane::records {

nlohmann::json parse_bounded_json(std::string_view text) {
  if (json_nests_deeper_than(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace corvane::records
