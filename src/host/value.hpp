#pragma once
// The JSON value a command answers and an event carries. Its objects keep the order in
// which their keys were written, so a record reaches the page with its keys in declared
// order; the transports serialise it unchanged.

#include <nlohmann/json.hpp>

namespace corvane::host {

using Value = nlohmann::ordered_json;

}  // namespace corvane::host
