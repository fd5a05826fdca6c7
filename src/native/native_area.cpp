#include "native/native_area.hpp"

#include <string>

#include "native/dataset_commands.hpp"
#include "native/dataset_import_command.hpp"
#include "platform/app_folders.hpp"

namespace corvane::native {

namespace {

Result<std::filesystem::path> app_data_folder() {
  if (auto folder = platform::data_folder()) return *folder;
  return Err(std::string(
      "could not resolve the application data folder (neither XDG_DATA_HOME nor HOME)"));
}

// Until the package reader is part of the console, a package cannot be unlocked.
Result<NativePackageContents> unlock_for_import(const std::string&, const std::string&) {
  return Err(std::string("Opening Corvane Native Format packages is not available yet"));
}

}  // namespace

void register_native_area(host::AreaContext& context, host::CommandRegistry& registry) {
  register_native_dataset_commands(context, registry, app_data_folder);
  register_native_import_command(registry, app_data_folder, unlock_for_import);
}

}  // namespace corvane::native
