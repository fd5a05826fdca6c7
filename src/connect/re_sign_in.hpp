#pragma once
// re_sign_in_with_otrc: signs a saved unit in again with a one-time recovery code when
// its saved sign-in no longer works. The agent's sign-in registers this computer and
// stores a new device token; the record gets the user name the unit reports (else the
// saved one), the name, address and temperature unit, loses its saved password, and is
// switched to the "corvane-auth" scheme with the session's role. The session of the
// previous address is ended unless another saved device uses it, so the next connect
// signs in afresh. Does not connect; emits nothing.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "connect/connect_services.hpp"
#include "core/result.hpp"

namespace corvane::connect {

struct ReSignIn {
  std::string group_id;
  std::string device_id;
  std::string name;
  std::string ip_address;
  std::string code;
  std::optional<std::string> temperature_unit;
};

// The stored user name. Errors: "IP address is required", "Recovery code is
// required", the sign-in's message, "OTRC login did not establish a session", "OTRC
// login succeeded but username was not returned", the record update's text.
boost::asio::awaitable<Result<std::string>> re_sign_in_with_otrc(ConnectServices& services,
                                                                 ReSignIn request);

}  // namespace corvane::connect
