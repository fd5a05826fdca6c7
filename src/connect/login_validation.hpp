#pragma once
// The two checks of a legacy unit's login against its "ui/login" record (the record
// and the cipher are the sessions area's): from what a live session of the unit has
// cached, and over a short MQTT connection of its own ("validate-<ip>-<uuid>", the
// installation's broker login and client certificate, never the user's credentials).
// The live check ends within about 8.5 s: 3 s to connect, 5 s for the record and the
// MAC text, 500 ms to close; its lines go to standard output under "[VALIDATE]".

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "connect/login_checks.hpp"
#include "core/result.hpp"
#include "groups/groups_service.hpp"
#include "sessions/mqtt_sessions.hpp"

namespace corvane::connect {

// Accepted or refused only from a live session's cached record and MAC text of the
// first saved device at `ip`, the user matched byte for byte; undecided otherwise.
CachedLogin validate_cached_credentials(sessions::MqttSessions& sessions,
                                        groups::GroupsService& groups, const std::string& ip,
                                        const std::string& username, const std::string& password);

// Error: the client options' text, else "Connection error or invalid credentials" for
// every failure. Any executor; the deadlines run on the sessions' clock.
boost::asio::awaitable<Status> validate_login_over_mqtt(
    std::shared_ptr<sessions::MqttSessions> sessions, std::string ip, std::string username,
    std::string password);

// Both, as the console's connection commands use them.
LoginChecks console_login_checks(std::shared_ptr<sessions::MqttSessions> sessions,
                                 std::shared_ptr<groups::GroupsService> groups);

}  // namespace corvane::connect
