#pragma once
// The commands that prove a login against the unit before anything is stored: the
// bare check, adding a unit, and editing a saved unit's address and login (which then
// moves the device's live connection over to the edited record).
//
// The proof comes from the unit's authentication agent when the unit runs one (its
// sign-in caches a unit session and stores a device token), else from the unit's
// login record: cached by a live session, or fetched over a short connection. An
// agent that wants a second factor has not accepted the login yet: nothing is stored
// then, and the operator signs in to the unit first.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "connect/connect_services.hpp"
#include "connect/device_records.hpp"
#include "connect/login_checks.hpp"
#include "core/result.hpp"
#include "host/value.hpp"
#include "records/command_payloads.hpp"

namespace corvane::connect {

inline constexpr std::string_view k_second_factor_needed =
    "Two-factor authentication is required: sign in to the unit first";

// Error: the live check's text. Any executor.
boost::asio::awaitable<Status> validate_device_login(const LoginChecks& checks, std::string ip,
                                                     std::string username, std::string password);

// The added record (mode and role null in the answer, stored in the groups file).
// Errors: "Username is required for validation", "Password is required for
// validation", the agent's or the check's text, the second-factor text above, the
// add's text.
boost::asio::awaitable<Result<host::Value>> add_device_validated(ConnectServices& services,
                                                                 const LoginChecks& checks,
                                                                 records::AddDevicePayload payload);

// Errors: the two "... is required for validation" texts, the agent's or the check's
// text, the second-factor text, the record update's text, the groups file's after the
// update, "Device not found after update", the connect's text.
boost::asio::awaitable<Status> update_device_validated(ConnectServices& services,
                                                       const LoginChecks& checks, DeviceEdit edit);

}  // namespace corvane::connect
