/*
 * Collects the shared services a connection command works with and offers two reads on them. The
 * groups and sessions are required, but auth may come back null, so callers test it before use.
 * The reads run as blocking work that borrows from services, which must live until they complete.
 */
#include "connect/connect_services.hpp"

#include <stdexcept>

#include "groups/device_registry.hpp"

namespace corvane::connect {

using boost::asio::awaitable;

ConnectServices connect_services(host::AreaContext& context) {
  ConnectServices services;
  services.groups = context.state().find<groups::GroupsService>();
  services.auth = context.state().find<auth::AuthClient>();
  services.sessions = context.state().find<sessions::MqttSessions>();
  services.runtime = &context.runtime();
  if (!services.groups || !services.sessions) {
    throw std::logic_error("the connection commands need the groups and the MQTT sessions");
  }
  return services;
}

awaitable<records::GroupsData> read_groups_or_empty(ConnectServices& services) {
  groups::GroupsService& store = *services.groups;
  auto data = co_await services.blocking([&store] { return store.load_parsed(); });
  // A failed load looks the same to the caller as a store without groups.
  if (!data) co_return records::GroupsData{};
  co_return std::move(*data);
}

awaitable<std::optional<records::Device>> find_saved_device(ConnectServices& services,
                                                            std::string device_id) {
  const groups::DeviceRegistry& registry = services.groups->devices();
  co_return co_await services.blocking(
      [&registry, &device_id] { return registry.find(device_id); });
}

}  // namespace corvane::connect
