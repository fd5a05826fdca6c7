#include "app/areas/areas.hpp"

#include "groups/groups_area.hpp"

namespace corvane::app {

void register_areas(host::AreaContext& context, host::CommandRegistry& registry) {
  groups::register_groups_area(context, registry);
}

}  // namespace corvane::app
