#pragma once
// The front end's native package commands: `inspect_native_format` (what a package is,
// without unlocking it).

#include "host/command_registry.hpp"

namespace corvane::native {

void register_package_commands(host::CommandRegistry& registry);

}  // namespace corvane::native
