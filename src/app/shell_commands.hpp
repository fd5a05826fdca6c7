#pragma once
// The commands the shell answers itself: pop-outs, widget layouts, the text-file
// write and the synchronous commands whose work is the shell's.

#include "host/command_registry.hpp"

namespace corvane::app {

class AppHandle;

void register_shell_commands(AppHandle& app, host::CommandRegistry& registry);

}  // namespace corvane::app
