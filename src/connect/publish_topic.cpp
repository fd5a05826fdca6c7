/*
 * Sends one message to a saved device, or holds it while the device's broker is in grace. The
 * topic is checked first, then the device id is turned into the saved address, which is the key to
 * both the client map and the grace tokens. Clients take precedence: the grace queue is used only
 * when the address has no client entry, and with neither the publish fails. Success therefore
 * means either that the clients took the message or that it was queued.
 */
#include "connect/publish_topic.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "sessions/write_failures.hpp"

namespace corvane::connect {
namespace {

using boost::asio::awaitable;

// MQTT writes a topic's length in two bytes, so 65,535 is the largest it can express.
constexpr std::size_t k_max_topic_bytes = 65535;
constexpr std::size_t k_grace_queue_limit = 100;
constexpr auto k_grace_hold = std::chrono::seconds(15);

// Holds a publish for a broker in its grace period: at most 100 per broker, the
// oldest dropped (and reported) first, each for 15 s.
void publish_or_queue(sessions::MqttSessions& sessions, const std::string& broker,
                      sessions::HeldPublish held) {
  // Collected inside the callback and reported after it has returned, so that no event is sent
  // while the map's queue is being changed.
  std::vector<sessions::HeldPublish> dropped;
  sessions.connections().grace_queues.upsert_with(
      broker, [] { return std::vector<sessions::HeldPublish>{}; },
      [&](std::vector<sessions::HeldPublish>& queue, bool) {
        // Room is made before the new message goes in: with 99 waiting nothing is dropped, with
        // 100 the oldest goes and the queue is back at 100.
        while (queue.size() >= k_grace_queue_limit) {
          dropped.push_back(std::move(queue.front()));
          queue.erase(queue.begin());
        }
        // Copied, not moved: the log line at the end still reads `held`.
        queue.push_back(held);
        return 0;
      });
  for (const auto& old : dropped) {
    sessions::tell_write_failed(sessions.events(), old.device_id, old.device_name, old.topic,
                                "queue full");
  }
  std::printf("[MQTT] Queued publish to %s/%s (broker %s in grace)\n", held.device_id.c_str(),
              held.topic.c_str(), broker.c_str());
}

}  // namespace

std::optional<std::string> refused_publish_topic(std::string_view topic) {
  if (topic.empty()) return "Invalid topic: the topic is empty";
  // Counts bytes, not characters: a letter that takes two bytes in UTF-8 counts twice.
  if (topic.size() > k_max_topic_bytes) {
    return "Invalid topic: the topic is longer than 65535 bytes";
  }
  if (topic.find('\0') != std::string_view::npos) {
    return "Invalid topic: the topic contains a NUL character";
  }
  if (topic.find_first_of("+#") != std::string_view::npos) {
    return "Invalid topic: the wildcards '+' and '#' are not allowed in a published topic";
  }
  return std::nullopt;
}

mqtt::QoS publish_qos(std::optional<std::uint64_t> qos) {
  // An empty optional equals no number, so an absent level fails both tests and ends at the last
  // return.
  if (qos == 2) return mqtt::QoS::exactly_once;
  if (qos == 1) return mqtt::QoS::at_least_once;
  return mqtt::QoS::at_most_once;
}

awaitable<Status> publish_device_topic(ConnectServices& services, TopicPublish request) {
  if (auto refused = refused_publish_topic(request.topic)) co_return Err(std::move(*refused));
  const auto device = co_await find_saved_device(services, request.device_id);
  if (!device) co_return Err(std::string("Device not found"));
  const mqtt::QoS qos = publish_qos(request.qos);
  const bool retain = request.retain.value_or(false);
  sessions::MqttSessions& sessions = *services.sessions;
  sessions::DeviceConnections& connections = sessions.connections();
  // A copy: no map entry is held while the clients take the message.
  if (auto clients = connections.clients_by_broker.get(device->ip_address)) {
    for (const auto& client : *clients) {
      if (!client) continue;
      // Named first: g++ 12 may destroy a temporary of a co_await expression twice.
      mqtt::PublishOrigin origin{device->id, device->name};
      const Status sent = co_await client->publish_for(std::move(origin), request.topic,
                                                       request.payload, qos, retain);
      // The first failure ends the loop: handles before it have already taken the message, those
      // after it are not tried.
      if (!sent) co_return Err("Failed to publish: " + sent.error());
    }
    co_return Status{};
  }
  if (connections.grace_tokens.contains(device->ip_address)) {
    // The request is not needed after this, so its strings are moved; in the loop above they had
    // to stay whole for the next handle. The deadline is a point on the sessions' clock, 15 s from
    // now.
    sessions::HeldPublish held{device->id,
                               device->name,
                               std::move(request.topic),
                               std::move(request.payload),
                               static_cast<std::uint8_t>(qos),
                               retain,
                               sessions.clock().now() + k_grace_hold};
    publish_or_queue(sessions, device->ip_address, std::move(held));
    co_return Status{};
  }
  co_return Err(std::string("Device not connected"));
}

}  // namespace corvane::connect
