#include "app/shell_commands.hpp"

#include "app/dispatcher.hpp"
#include "app/popup_registry.hpp"

namespace corvane::app {

void register_shell_commands(Dispatcher& dispatcher) { register_popup_commands(dispatcher); }

}  // namespace corvane::app
