#include "native/native_area.hpp"

#include "native/package_commands.hpp"
#include "native/package_export_command.hpp"

namespace corvane::native {

void register_native_area(host::AreaContext&, host::CommandRegistry& registry) {
  register_package_commands(registry);
  register_package_export_command(registry);
}

}  // namespace corvane::native
