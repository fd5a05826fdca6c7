#pragma once
// Adding units that sign in through their authentication agent, with a one-time
// recovery code or over a unit session the console already holds. Each adds the record
// as the groups store adds devices, then stores the session's role (when there is one)
// and the "corvane-auth" sign-in scheme; the answer is the record as added (its mode
// and role are null there, the groups file has them). Neither connects the unit.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "connect/connect_services.hpp"
#include "core/result.hpp"
#include "host/value.hpp"
#include "records/command_payloads.hpp"

namespace corvane::connect {

// Errors: "IP address is required", "Recovery code is required", the sign-in's message,
// "OTRC login did not establish a session", "OTRC login succeeded but username was not
// returned", the add's text ("Group not found", the groups file's).
boost::asio::awaitable<Result<host::Value>> add_device_with_otrc(
    ConnectServices& services, records::AddDeviceOtrcPayload payload);

// Errors: "No valid Corvane-Auth session found for <address>. Please sign in first.",
// the add's text.
boost::asio::awaitable<Result<host::Value>> add_device_with_corvane_session(
    ConnectServices& services, records::AddDevicePayload payload);

// After a proved login: the unit session's role rank as the record's last validated
// role (when asked and a session exists), then the sign-in scheme. Failures are
// dropped: the record stands.
boost::asio::awaitable<void> record_sign_in(ConnectServices& services, const std::string& device_id,
                                            const std::string& ip_address, records::AuthMode mode,
                                            bool store_role);

// The record added to the group as the groups store answers it (the JSON form of the
// new Device); the add's error text.
boost::asio::awaitable<Result<host::Value>> add_device_record(ConnectServices& services,
                                                              records::AddDevicePayload payload);
// The new record's "id" and "ip_address".
std::string added_id(const host::Value& device);
std::string added_address(const host::Value& device);

// The error a device command shows when the console has no authentication client.
std::string auth_unavailable_text();

}  // namespace corvane::connect
