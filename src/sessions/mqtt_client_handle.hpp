#pragma once
// A broker session's MQTT client handle as the sessions area uses it: a shared sender
// into the session's request queue. Subscriptions are made at QoS 0 and count as done
// once the client has accepted the request; the broker's answer is not awaited.
// Publishes count as done once the client has accepted them, too. MqttClientSender is
// the handle over this console's own MQTT client; a broker session's sender skips a
// subscribe of a topic its connection already holds.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "mqtt/client.hpp"
#include "sessions/connection_topics.hpp"

namespace corvane::sessions {

// A topic of a list that the client did not take, with its text.
struct TopicRefusal {
  std::string topic;
  std::string error;
};
using TopicRefusals = std::vector<TopicRefusal>;

class MqttClientHandle {
 public:
  virtual ~MqttClientHandle() = default;
  // Completes once the client has taken the request into its queue (waiting while the
  // queue is full). Fails with the client's text when its event loop has ended or the
  // request is refused. Cancellable; any thread.
  virtual boost::asio::awaitable<Status> subscribe(std::string topic) = 0;
  // A subscribe that goes out even when the connection holds the topic already, so that
  // the broker sends its retained copy anew (the unit's last configuration result is read
  // this way). As subscribe otherwise.
  virtual boost::asio::awaitable<Status> refresh(std::string topic) {
    return subscribe(std::move(topic));
  }
  virtual boost::asio::awaitable<Status> unsubscribe(std::string topic) = 0;
  // The same for a list of topics, in order, each once: MqttClientSender sends them in
  // few packets (mqtt/filter_packets.hpp), not a packet each. Completes once every
  // request was taken or refused, and answers the topics refused, in order; once the
  // event loop has ended nothing more is asked of it. Cancellable; any thread.
  virtual boost::asio::awaitable<TopicRefusals> subscribe_all(std::vector<std::string> topics);
  virtual boost::asio::awaitable<TopicRefusals> refresh_all(std::vector<std::string> topics);
  virtual boost::asio::awaitable<TopicRefusals> unsubscribe_all(std::vector<std::string> topics);
  // Fails as above, or with the request's own fault (a topic the client refuses, a
  // packet over its size limit).
  virtual boost::asio::awaitable<Status> publish(std::string topic, std::string payload,
                                                 mqtt::QoS qos, bool retain) = 0;
  // A write on behalf of a device (`origin`: its id and name): as publish, and should it
  // not get confirmed, the session tells the page under that device.
  virtual boost::asio::awaitable<Status> publish_for(mqtt::PublishOrigin origin, std::string topic,
                                                     std::string payload, mqtt::QoS qos,
                                                     bool retain) {
    (void)origin;
    return publish(std::move(topic), std::move(payload), qos, retain);
  }
  // Asks the client to end its connection: DISCONNECT, then the TLS session closed with
  // close_notify. Completes once both have gone out; fails when the connection ended
  // first or the event loop is gone. Cancellable; the caller bounds the wait.
  virtual boost::asio::awaitable<Status> disconnect() = 0;
};

class MqttClientSender final : public MqttClientHandle {
 public:
  // With `topics`, a subscribe of a topic claimed on the current connection is done at
  // once, without a request; an unsubscribe releases its topic.
  explicit MqttClientSender(mqtt::MqttClient client,
                            std::shared_ptr<ConnectionTopics> topics = nullptr)
      : client_(std::move(client)), topics_(std::move(topics)) {}
  boost::asio::awaitable<Status> subscribe(std::string topic) override;
  boost::asio::awaitable<Status> refresh(std::string topic) override;
  boost::asio::awaitable<Status> unsubscribe(std::string topic) override;
  boost::asio::awaitable<TopicRefusals> subscribe_all(std::vector<std::string> topics) override;
  boost::asio::awaitable<TopicRefusals> refresh_all(std::vector<std::string> topics) override;
  boost::asio::awaitable<TopicRefusals> unsubscribe_all(std::vector<std::string> topics) override;
  boost::asio::awaitable<Status> publish(std::string topic, std::string payload, mqtt::QoS qos,
                                         bool retain) override;
  boost::asio::awaitable<Status> publish_for(mqtt::PublishOrigin origin, std::string topic,
                                             std::string payload, mqtt::QoS qos,
                                             bool retain) override;
  boost::asio::awaitable<Status> disconnect() override;

 private:
  mqtt::MqttClient client_;
  std::shared_ptr<ConnectionTopics> topics_;
};

}  // namespace corvane::sessions
