#pragma once
// The bodies of the commands that end a device's live connection and refresh a unit's
// metadata values.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace corvane::sessions {

class MqttSessions;

// Forgets what is live about the device (link state, reported state, owners, cached
// values) and tells the page with `device_disconnected`; closes the broker session only
// when no other saved device shares the address. Never fails.
boost::asio::awaitable<void> disconnect_device(MqttSessions& sessions, std::string device_id);

// Holds the unit's four metadata topics for the device under the owner
// "metadata_initial", gives a live session 500 ms to deliver retained values when the
// unit was ready within 10 s, and borrows "ui/login" and "ui/deviceNickname" from a
// sibling device's cache when the device has none. Error: the subscribe step's text
// ("Device not found").
boost::asio::awaitable<Status> refresh_device_metadata(MqttSessions& sessions,
                                                       std::string device_id);

}  // namespace corvane::sessions
