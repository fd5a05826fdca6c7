#include "connect/connect_services.hpp"

#include <stdexcept>

#include "groups/accessors.hpp"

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
  if (!data) co_return records::GroupsData{};
  co_return std::move(*data);
}

awaitable<std::optional<records::Device>> find_saved_device(ConnectServices& services,
                                                            std::string device_id) {
  const records::GroupsData data = co_await read_groups_or_empty(services);
  const records::Device* device = groups::find_device_by_id(data, device_id);
  if (device == nullptr) co_return std::nullopt;
  co_return *device;
}

}  // namespace corvane::connect
