#pragma once
// Scripts the shell adds to pages. They run as user scripts, outside the page's
// content security policy.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::platform::scripts {

// Tells the page its own window label (for display and hand-over messages only: the
// shell never trusts a label coming back from a page).
inline std::string window_identity(std::string_view label) {
  return R"js(Object.defineProperty(window, '__CORVANE_SHELL__', {
  value: Object.freeze({ label: )js" +
         nlohmann::json(label).dump() + R"js(, platform: 'linux' }),
});
)js";
}

// Hands one event to the page's receiver, installed by the page's native transport.
inline std::string dispatch_event(std::string_view event, const nlohmann::ordered_json& payload) {
  return "window.__corvane_dispatch_event && window.__corvane_dispatch_event(" +
         nlohmann::json(event).dump() + ", " +
         payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + ");";
}

}  // namespace corvane::platform::scripts
