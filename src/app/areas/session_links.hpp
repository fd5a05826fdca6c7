#pragma once
// What the broker sessions reach of the areas above them: the installation's secured
// items as the broker material, the authentication client's credential test, background
// recovery and transport teardown, and the groups store's broker teardown.

#include "host/area_context.hpp"

namespace corvane::app {

// After every area has registered.
void link_sessions(host::AreaContext& context);

}  // namespace corvane::app
