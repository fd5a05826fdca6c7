#pragma once
// The bulk connection operations and the small tasks that connect one device each:
// connect every saved unit (one connect per broker address), restart every live broker
// connection, and the connect tasks the reconnect of failed devices and the network
// sweep spawn. Every connect goes through `connect_device_broker`, whose success means
// a session task was started (or the device attached to a running one), not that the
// unit is connected: the session reports that later.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "records/devices.hpp"

namespace corvane::sessions {

class MqttSessions;

// The USB-attached unit's address, which the bulk operations leave alone.
std::string otg_address(MqttSessions& sessions);

// Connects one device at its saved address and reports it: `mqtt_connection_success`
// (status "started") or `mqtt_connection_error`. The connect's outcome.
boost::asio::awaitable<Status> connect_and_report_task(std::shared_ptr<MqttSessions> sessions,
                                                       records::Device device);

// The same connect without events (the reconnect of failed devices reports itself).
boost::asio::awaitable<Status> connect_device_task(std::shared_ptr<MqttSessions> sessions,
                                                   records::Device device);

// The network sweep's form: whatever the outcome, the broker's restart-pending flag is
// cleared afterwards.
boost::asio::awaitable<void> connect_device_task_for_sweep(std::shared_ptr<MqttSessions> sessions,
                                                           records::Device device,
                                                           std::string broker_key);

// 20 s after a sweep: a device still not connected is marked disconnected with
// "Reconnect did not complete".
boost::asio::awaitable<void> reconnect_watcher(std::shared_ptr<MqttSessions> sessions,
                                               std::vector<records::Device> devices);

// Every saved device with usable credentials, except the USB unit, one connect task per
// address, between `mqtt_connection_start` and `mqtt_connection_complete`. Error:
// "Failed to load groups".
boost::asio::awaitable<Status> connect_all_devices(std::shared_ptr<MqttSessions> sessions);

// Tears down every live broker connection and connects the saved devices again. The
// JSON text {"failed","restarted","total"}: devices counted, connect tasks started and
// failed. Error: "Failed to load groups".
boost::asio::awaitable<Result<std::string>> restart_all_connections(
    std::shared_ptr<MqttSessions> sessions);

}  // namespace corvane::sessions
