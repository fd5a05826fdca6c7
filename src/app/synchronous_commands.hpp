#pragma once
// The main-thread commands whose work is the shell's own: get_otg_device_ip and
// get_local_ip. The other nine are registered by the areas that do their work.

namespace corvane::app {

class Dispatcher;

void register_synchronous_commands(Dispatcher& dispatcher);

}  // namespace corvane::app
