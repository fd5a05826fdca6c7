/*
 * Registers the areas on one shared context and command registry, then joins sessions to auth and
 * groups. The order matters, because later areas build on what earlier ones set up.
 */
#include "app/areas/areas.hpp"

#include "app/areas/session_links.hpp"
#include "auth/auth_area.hpp"
#include "connect/connect_area.hpp"
#include "groups/groups_area.hpp"
#include "history/history_area.hpp"
#include "native/native_area.hpp"
#include "sessions/sessions_area.hpp"
#include "supervise/supervise_area.hpp"
#include "trend/trend_area.hpp"

namespace corvane::app {

void register_areas(host::AreaContext& context, host::CommandRegistry& registry) {
  groups::register_groups_area(context, registry);
  sessions::register_sessions_area(context, registry);  // reads the groups file
  auth::register_auth_area(context, registry);          // needs the groups key
  connect::register_connect_area(context, registry);
  trend::register_trend_area(context, registry);
  history::register_history_area(context, registry);
  native::register_native_area(context, registry);
  supervise::register_supervise_area(context, registry);  // after sessions and auth
  // Runs last because it looks the services up in the context's state; one not there yet would
  // stay unlinked.
  link_sessions(context);
}

}  // namespace corvane::app
