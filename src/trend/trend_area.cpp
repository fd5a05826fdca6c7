/*
 * Connects the trend command groups to the host's registry, some through a recovering wrapper and
 * the others directly.
 */
#include "trend/trend_area.hpp"

#include "platform/app_folders.hpp"
#include "trend/device_trend_commands.hpp"
#include "trend/device_trend_import.hpp"
#include "trend/log_file_commands.hpp"
#include "trend/recovering_commands.hpp"
#include "trend/template_commands.hpp"
#include "trend/trend_log_commands.hpp"
#include "trend/trend_server_commands.hpp"

namespace corvane::trend {

namespace {

// Handed on below as a function and not as a path, so a folder that cannot be resolved reaches the
// caller as an error text and does not stop this registration.
Result<std::filesystem::path> app_data_folder() {
  if (auto folder = platform::data_folder()) return *folder;
  return Err(std::string(
      "could not resolve the application data folder (neither XDG_DATA_HOME nor HOME)"));
}

}  // namespace

void register_trend_area(host::AreaContext& context, host::CommandRegistry& registry) {
  // The commands that reach the trend databases or the native datasets.
  RecoveringCommands recovering(registry);
  register_trend_log_commands(recovering, app_data_folder);
  // Goes to the plain registry, as this group is registered without the recovering wrapper.
  register_template_commands(registry, app_data_folder);
  register_trend_server_commands(registry);
  register_device_trend_import_commands(recovering, app_data_folder);
  register_device_trend_commands(context, recovering);
  register_log_file_commands(registry);
}

}  // namespace corvane::trend
