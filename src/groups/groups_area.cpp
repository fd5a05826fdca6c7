#include "groups/groups_area.hpp"

#include "groups/groups_service.hpp"
#include "groups/native_master_key.hpp"
#include "groups/register_commands.hpp"
#include "groups/restore_notice.hpp"
#include "platform/app_folders.hpp"
#include "sessions/connection_state.hpp"

namespace corvane::groups {

namespace {

Result<std::filesystem::path> app_data_folder() {
  if (auto folder = platform::data_folder()) return *folder;
  return Err("could not resolve the application data folder (neither XDG_DATA_HOME nor HOME)");
}

// What the connection tables of this build hold; the session, supervision and auth
// subsystems add their own parts here as they land.
LiveConnectionHooks live_hooks(std::weak_ptr<sessions::DeviceConnections> weak) {
  LiveConnectionHooks hooks;
  hooks.forget_device = [weak](const std::string& device_id) {
    if (auto connections = weak.lock()) sessions::forget_device(*connections, device_id);
  };
  hooks.teardown_broker = [weak](const std::string& address, const std::string&) {
    if (auto connections = weak.lock()) connections->clients_by_broker.remove(address);
  };
  return hooks;
}

}  // namespace

void register_groups_area(host::AreaContext& context, host::CommandRegistry& registry) {
  auto service = make_groups_service(
      app_data_folder, live_hooks(context.state().find<sessions::DeviceConnections>()));
  context.state().manage(service);
  tell_windows_of_restores(service->store(), context.events());
  // One credential store for the groups key's sealing key and the dataset master key.
  context.state().manage<NativeMasterKeyStore>(
      std::make_shared<CredentialMasterKeyStore>(service->credentials()));
  context.services().ensure_groups_key = [service] { return service->ensure_groups_key(); };
  context.services().load_groups = [service] { return service->store().load_groups_file(); };
  context.services().load_saved_groups = [service] { return service->store().load_saved_groups(); };
  register_groups_commands(registry);
}

}  // namespace corvane::groups
