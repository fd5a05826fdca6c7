#pragma once
// The id of a page's request read from a frame the bridge cannot take as a request (a
// binary frame, broken JSON), so that the error reply still reaches the call that waits.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::app::bridge {

// The whole-number value of the top-level "id" when the text is a JSON object that
// names one before it breaks off or goes wrong; none otherwise.
std::optional<nlohmann::json> readable_request_id(std::string_view text);

}  // namespace corvane::app::bridge
