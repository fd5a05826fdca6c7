#include "app/shell_commands.hpp"

#include "app/dispatcher.hpp"
#include "app/popup_registry.hpp"
#include "app/synchronous_commands.hpp"
#include "app/text_file_write.hpp"
#include "app/widget_layouts.hpp"

namespace corvane::app {

void register_shell_commands(Dispatcher& dispatcher) {
  register_popup_commands(dispatcher);
  register_widget_layout_commands(dispatcher);
  register_text_file_command(dispatcher);
  register_synchronous_commands(dispatcher);
}

}  // namespace corvane::app
