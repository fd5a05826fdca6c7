#pragma once
// Reconnecting units by hand: one device (its broker torn down and connected anew, or,
// on a broker another saved device shares, its metadata renewed on the running
// session), and the bulk repair of every broker whose session is missing, stalled, or
// running while some of its devices dropped off. The topics the page holds for a
// device survive both.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace corvane::sessions {

class MqttSessions;
class TopicValues;

// Forgets the cached "ui/login", "Corvane/IP" and version topics of each device, so
// fresh boot metadata is awaited.
void clear_device_metadata_values(TopicValues& values, const std::vector<std::string>& device_ids);

// Errors: "Device {id} not found", "Device is missing credentials", the connect's text.
boost::asio::awaitable<Status> reconnect_device(std::shared_ptr<MqttSessions> sessions,
                                                std::string device_id);

// The summary as JSON text, keys in ascending order: connected_devices,
// failed_to_start_brokers, reasons (broker address -> "missing_runtime",
// "stale_progress" or "explicitly_disconnected"), started_brokers, targeted_brokers,
// targeted_devices. Error: "Failed to load groups".
boost::asio::awaitable<Result<std::string>> reconnect_failed_devices(
    std::shared_ptr<MqttSessions> sessions);

}  // namespace corvane::sessions
