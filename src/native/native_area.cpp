#include "native/native_area.hpp"

#include "native/package_commands.hpp"

namespace corvane::native {

void register_native_area(host::AreaContext&, host::CommandRegistry& registry) {
  register_package_commands(registry);
}

}  // namespace corvane::native
