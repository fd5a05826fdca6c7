#include "sessions/mqtt_client_handle.hpp"

#include <optional>

namespace corvane::sessions {

boost::asio::awaitable<Status> MqttClientSender::subscribe(std::string topic) {
  if (!topics_) co_return co_await client_.subscribe(std::move(topic), mqtt::QoS::at_most_once);
  if (!topics_->claim(topic)) co_return Status{};
  // A request not taken (refused, or its wait cancelled) leaves the topic to a later one.
  std::optional<Status> done;
  try {
    done = co_await client_.subscribe(topic, mqtt::QoS::at_most_once);
  } catch (...) {
    topics_->release(topic);
    throw;
  }
  if (!*done) topics_->release(topic);
  co_return std::move(*done);
}

boost::asio::awaitable<Status> MqttClientSender::refresh(std::string topic) {
  // Claimed, so that a later plain subscribe on this connection adds nothing; a request
  // not taken leaves the topic claimed, as the connection may still hold it.
  if (topics_) (void)topics_->claim(topic);
  co_return co_await client_.subscribe(std::move(topic), mqtt::QoS::at_most_once);
}

boost::asio::awaitable<Status> MqttClientSender::unsubscribe(std::string topic) {
  if (topics_) topics_->release(topic);
  return client_.unsubscribe(std::move(topic));
}

boost::asio::awaitable<Status> MqttClientSender::publish(std::string topic, std::string payload,
                                                         mqtt::QoS qos, bool retain) {
  return client_.publish(std::move(topic), qos, retain, std::move(payload));
}

boost::asio::awaitable<Status> MqttClientSender::publish_for(mqtt::PublishOrigin origin,
                                                             std::string topic, std::string payload,
                                                             mqtt::QoS qos, bool retain) {
  return client_.request(
      mqtt::PublishRequest{std::move(topic), std::move(payload), qos, retain, std::move(origin)});
}

boost::asio::awaitable<Status> MqttClientSender::disconnect() { return client_.close(); }

}  // namespace corvane::sessions
