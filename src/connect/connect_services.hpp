#pragma once
// What the device connection commands reach of the running console: the groups file,
// the unit authentication client, the live broker sessions and the blocking pool.
// Private to the folder.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "auth/auth_client.hpp"
#include "core/runtime.hpp"
#include "groups/groups_service.hpp"
#include "host/area_context.hpp"
#include "records/devices.hpp"
#include "sessions/mqtt_sessions.hpp"

namespace corvane::connect {

struct ConnectServices {
  std::shared_ptr<groups::GroupsService> groups;
  // None when the console runs without the authentication area: every unit is then
  // signed in the legacy way.
  std::shared_ptr<auth::AuthClient> auth;
  std::shared_ptr<sessions::MqttSessions> sessions;
  Runtime* runtime = nullptr;

  // Runs file work on the blocking pool and resumes on the caller's executor.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F>> blocking(F work) {
    return runtime->run_blocking(std::move(work));
  }
};

// The services of the running console; throws std::logic_error when the groups or the
// sessions area is not registered (a wiring fault, answered as an internal error).
ConnectServices connect_services(host::AreaContext& context);

// The saved groups; an unreadable or unparsable file counts as no groups.
boost::asio::awaitable<records::GroupsData> read_groups_or_empty(ConnectServices& services);

// The first saved device with that id (groups and devices in saved order), as saved now:
// from the device registry, without copying the groups.
boost::asio::awaitable<std::optional<records::Device>> find_saved_device(ConnectServices& services,
                                                                         std::string device_id);

}  // namespace corvane::connect
