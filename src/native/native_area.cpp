#include "native/native_area.hpp"

#include <string>

#include "native/dataset_commands.hpp"
#include "platform/app_folders.hpp"

namespace corvane::native {

namespace {

Result<std::filesystem::path> app_data_folder() {
  if (auto folder = platform::data_folder()) return *folder;
  return Err(std::string(
      "could not resolve the application data folder (neither XDG_DATA_HOME nor HOME)"));
}

}  // namespace

void register_native_area(host::AreaContext& context, host::CommandRegistry& registry) {
  register_native_dataset_commands(context, registry, app_data_folder);
}

}  // namespace corvane::native
