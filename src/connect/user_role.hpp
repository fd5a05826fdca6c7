#pragma once
// get_user_role: the role number a user holds on a unit, from the cheapest source
// that knows it: the unit's login record already cached for the device, then one
// cached for another saved device at the same address, then the unit session's rank
// for an agent unit, and last, for a legacy unit whose session answered its pulse in
// the last 10 s, the login record after one explicit subscription and 200 ms. Never
// opens a connection or asks the agent.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "connect/connect_services.hpp"
#include "core/result.hpp"

namespace corvane::connect {

// The role, or none when no source knows it. Error: "Device not found" (only when both
// cache roads gave nothing). Any executor.
boost::asio::awaitable<Result<std::optional<std::int32_t>>> get_user_role(ConnectServices& services,
                                                                          std::string device_id,
                                                                          std::string username);

}  // namespace corvane::connect
