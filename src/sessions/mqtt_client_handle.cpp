#include "sessions/mqtt_client_handle.hpp"

namespace corvane::sessions {

boost::asio::awaitable<Status> MqttClientSender::subscribe(std::string topic) {
  return client_.subscribe(std::move(topic), mqtt::QoS::at_most_once);
}

boost::asio::awaitable<Status> MqttClientSender::unsubscribe(std::string topic) {
  return client_.unsubscribe(std::move(topic));
}

boost::asio::awaitable<Status> MqttClientSender::publish(std::string topic, std::string payload,
                                                         mqtt::QoS qos, bool retain) {
  return client_.publish(std::move(topic), qos, retain, std::move(payload));
}

boost::asio::awaitable<Status> MqttClientSender::disconnect() { return client_.close(); }

}  // namespace corvane::sessions
