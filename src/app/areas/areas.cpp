#include "app/areas/areas.hpp"

#include "auth/auth_area.hpp"
#include "groups/groups_area.hpp"

namespace corvane::app {

void register_areas(host::AreaContext& context, host::CommandRegistry& registry) {
  groups::register_groups_area(context, registry);
  auth::register_auth_area(context, registry);  // needs the groups key
}

}  // namespace corvane::app
