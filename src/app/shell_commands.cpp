/*
 * Gathers the shell's command groups into one registry; the text-file command keeps a reference to
 * the app's save paths, so these must outlive it.
 */
#include "app/shell_commands.hpp"

#include "app/app_handle.hpp"
#include "app/popup_registry.hpp"
#include "app/synchronous_commands.hpp"
#include "app/text_file_write.hpp"
#include "app/widget_layouts.hpp"

namespace corvane::app {

void register_shell_commands(AppHandle& app, host::CommandRegistry& registry) {
  register_popup_commands(app, registry);
  register_widget_layout_commands(registry);
  register_text_file_command(app.save_paths(), registry);
  register_synchronous_commands(registry);
}

}  // namespace corvane::app
