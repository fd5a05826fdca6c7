#include "auth/auth_area.hpp"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "auth/auth_client.hpp"
#include "auth/auth_commands.hpp"
#include "auth/groups_sealer.hpp"
#include "auth/otg_unit.hpp"
#include "groups/groups_service.hpp"
#include "platform/app_folders.hpp"
#include "platform/connection_settings.hpp"
#include "sessions/broker_options.hpp"

namespace corvane::auth {

void register_auth_area(host::AreaContext& context, host::CommandRegistry& registry) {
  // Registered whatever follows: without a client they answer that it is unavailable.
  register_auth_commands(registry);
  const platform::ConnectionSettings& settings = platform::connection_settings();
  auto otg = context.state().find<OtgUnit>();
  if (!otg) {
    otg = otg_unit_from_settings(settings);
    context.state().manage(otg);
  }

  auto groups_service = context.state().find<groups::GroupsService>();
  if (!groups_service) throw std::logic_error("the auth area needs the groups area first");
  auto folder = platform::data_folder();
  if (!folder) {
    std::fprintf(stderr,
                 "[CorvaneAuth] token store unavailable: could not resolve the application "
                 "data folder (neither XDG_DATA_HOME nor HOME)\n");
    return;
  }
  auto store = std::make_shared<TokenStore>(
      *folder, std::make_shared<GroupsEnvelopeSealer>(groups::GroupsDataSeal(groups_service)));

  AuthClientSettings client;
  client.executor = context.runtime().executor();
  client.clock = &default_clock();
  client.store = store;
  client.build_options = [](const std::string& client_id, const std::string& host,
                            std::uint16_t port) {
    return sessions::process_broker_material().build_mqtt_options(client_id, host, port);
  };
  client.otg_device_ip = otg->otg_device_ip();
  context.state().manage(std::make_shared<AuthClient>(std::move(client)));

  // The store is sealed with the groups key: the setup hook loads it once the key is
  // ready. The load reports its own failures.
  context.services().init_token_store = [store] { (void)store->load(); };
}

}  // namespace corvane::auth
