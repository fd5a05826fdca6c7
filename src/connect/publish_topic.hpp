#pragma once
// publish_device_topic: the front end's one way of writing to a unit (set points,
// configuration, schedules, nicknames, requests). The message goes out on every client
// handle of the device's broker; a broker in its grace period holds it instead.
//
// A topic that MQTT forbids in a PUBLISH is refused here, before any client sees it:
// the broker would answer such a packet by dropping the whole connection, and with it
// the session of every device on that broker.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "connect/connect_services.hpp"
#include "core/result.hpp"
#include "mqtt/packet.hpp"

namespace corvane::connect {

struct TopicPublish {
  std::string device_id;
  std::string topic;
  std::string payload;
  std::optional<std::uint64_t> qos;  // 1 and 2 select those levels, anything else 0
  std::optional<bool> retain;        // absent: false
};

// Why `topic` cannot be sent in a PUBLISH: empty, over 65,535 bytes, holding NUL or a
// wildcard ('+', '#'); none when it can.
std::optional<std::string> refused_publish_topic(std::string_view topic);

// The command's QoS: 1 and 2 as given, every other value and none at most once.
mqtt::QoS publish_qos(std::optional<std::uint64_t> qos);

// Errors: the topic's refusal ("Invalid topic: ..."), "Device not found", "Device not
// connected", "Failed to publish: " and the client's text. Any executor.
boost::asio::awaitable<Status> publish_device_topic(ConnectServices& services,
                                                    TopicPublish request);

}  // namespace corvane::connect
