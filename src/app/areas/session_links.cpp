#include "app/areas/session_links.hpp"

#include "auth/auth_client.hpp"
#include "auth/renewal_guards.hpp"
#include "groups/accessors.hpp"
#include "groups/groups_service.hpp"
#include "groups/secured_items_file.hpp"
#include "sessions/broker_options.hpp"
#include "sessions/connect_device_broker.hpp"
#include "sessions/mqtt_sessions.hpp"

namespace corvane::app {
namespace {

// Each broker item from the installation's secured items when they hold it, else from
// the connection settings. Called once per item and process (the broker material keeps
// what it opened).
sessions::MqttItemReader secured_item_reader() {
  auto fallback = sessions::settings_item_reader(platform::connection_settings());
  return [fallback](sessions::MqttItem item) -> Result<std::string> {
    const auto& items = groups::installation_secured_items();
    if (items && *items) {
      const auto kind = static_cast<groups::SecuredItemKind>(item);
      if ((*items)->items().contains(static_cast<std::uint8_t>(kind))) {
        auto opened = (*items)->open(kind);
        if (!opened) return Err(opened.error());
        return std::string(reinterpret_cast<const char*>(opened->data()), opened->size());
      }
    }
    return fallback(item);
  };
}

}  // namespace

void link_sessions(host::AreaContext& context) {
  sessions::install_process_item_reader(secured_item_reader());
  auto sessions = context.state().find<sessions::MqttSessions>();
  if (!sessions) return;
  std::weak_ptr<auth::AuthClient> auth = context.state().find<auth::AuthClient>();
  sessions::SessionHooks& hooks = sessions->hooks();
  hooks.has_credentials = [auth](const records::Device& device) {
    auto client = auth.lock();
    const bool token_stored = client && client->store().has(device.ip_address);
    return auth::device_has_credentials(device.auth_mode, token_stored, device.username,
                                        device.password);
  };
  hooks.start_background_recovery = [auth](const records::Device& device) {
    if (auto client = auth.lock()) {
      (void)client->start_background_recovery(device.ip_address, device.username.value_or(""),
                                              device.password.value_or(""));
    }
  };
  hooks.teardown_auth = [auth](const std::string& address, const std::string& reason) {
    if (auto client = auth.lock()) {
      client->cancel_background_recovery(address);
      client->transports().invalidate(address, reason);
    }
  };
  if (auto groups = context.state().find<groups::GroupsService>()) {
    std::weak_ptr<groups::GroupsService> weak_groups = groups;
    hooks.update_device_metadata =
        [weak_groups, &context](
            std::string device_id,
            records::DeviceMetadataUpdate update) -> boost::asio::awaitable<Status> {
      auto service = weak_groups.lock();
      if (!service) co_return Status{};
      // The callable refers to this frame only: g++ 12 may destroy a temporary of a
      // co_await expression twice.
      auto write = [&service, &device_id, &update] {
        return groups::update_device_metadata(*service, device_id, update);
      };
      Status done = co_await context.runtime().run_blocking(write);
      co_return done;
    };
    std::weak_ptr<sessions::MqttSessions> weak = sessions;
    groups->live().teardown_broker = [weak](const std::string& address, const std::string& reason) {
      if (auto s = weak.lock()) sessions::teardown_broker_connection(s, address, reason);
    };
  }
}

}  // namespace corvane::app
