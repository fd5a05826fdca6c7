#include "sessions/mqtt_client_handle.hpp"

#include <optional>
#include <set>
#include <span>

#include "mqtt/filter_packets.hpp"

namespace corvane::sessions {
namespace {

using boost::asio::awaitable;

std::vector<std::string> each_once(std::vector<std::string> topics) {
  std::set<std::string> seen;
  std::erase_if(topics, [&](const std::string& topic) { return !seen.insert(topic).second; });
  return topics;
}

enum class PerTopic { subscribe, refresh, unsubscribe };

awaitable<TopicRefusals> one_by_one(MqttClientHandle& client, std::vector<std::string> topics,
                                    PerTopic kind) {
  TopicRefusals refused;
  for (std::string& topic : topics) {
    if (!refused.empty() && refused.back().error == mqtt::event_loop_ended) {
      refused.push_back({std::move(topic), std::string(mqtt::event_loop_ended)});
      continue;
    }
    // Each wait in a statement of its own: g++ 12 mishandles co_await in a conditional.
    std::optional<Status> done;
    if (kind == PerTopic::subscribe) {
      done = co_await client.subscribe(topic);
    } else if (kind == PerTopic::refresh) {
      done = co_await client.refresh(topic);
    } else {
      done = co_await client.unsubscribe(topic);
    }
    if (!*done) refused.push_back({std::move(topic), done->error()});
  }
  co_return refused;
}

// Hands the topics over in packets, one at a time. The topics of a refused packet are
// refused, and so is everything after it once the event loop has ended. `claims`, when
// given, lets go of every topic that was not handed over, also when the wait is
// cancelled.
awaitable<TopicRefusals> in_packets(mqtt::MqttClient client, std::vector<std::string> topics,
                                    mqtt::FilterPacket kind,
                                    std::shared_ptr<ConnectionTopics> claims) {
  const auto ends = mqtt::filter_packet_ends(
      topics.size(), [&](std::size_t i) { return topics[i].size(); }, kind);
  TopicRefusals refused;
  std::optional<std::string> ended;
  std::size_t begin = 0;
  for (const std::size_t end : ends) {
    const auto first = topics.begin() + static_cast<long>(begin);
    const auto last = topics.begin() + static_cast<long>(end);
    std::optional<Status> done;
    if (ended) {
      done = Err(*ended);
    } else {
      try {
        if (kind == mqtt::FilterPacket::subscribe) {
          std::vector<mqtt::SubscribeFilter> filters;
          for (auto it = first; it != last; ++it) filters.push_back({*it, mqtt::QoS::at_most_once});
          done = co_await client.subscribe(std::move(filters));
        } else {
          // Named first: g++ 12 may destroy a temporary of a co_await expression twice.
          std::vector<std::string> unsubscribed(first, last);
          done = co_await client.unsubscribe(std::move(unsubscribed));
        }
      } catch (...) {
        if (claims) claims->release_all(std::span<const std::string>(first, topics.end()));
        throw;
      }
    }
    if (!*done) {
      if (done->error() == mqtt::event_loop_ended) ended = done->error();
      for (auto it = first; it != last; ++it) refused.push_back({*it, done->error()});
      if (claims) claims->release_all(std::span<const std::string>(first, last));
    }
    begin = end;
  }
  co_return refused;
}

}  // namespace

awaitable<TopicRefusals> MqttClientHandle::subscribe_all(std::vector<std::string> topics) {
  return one_by_one(*this, std::move(topics), PerTopic::subscribe);
}
awaitable<TopicRefusals> MqttClientHandle::refresh_all(std::vector<std::string> topics) {
  return one_by_one(*this, std::move(topics), PerTopic::refresh);
}
awaitable<TopicRefusals> MqttClientHandle::unsubscribe_all(std::vector<std::string> topics) {
  return one_by_one(*this, std::move(topics), PerTopic::unsubscribe);
}

awaitable<Status> MqttClientSender::subscribe(std::string topic) {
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

awaitable<Status> MqttClientSender::refresh(std::string topic) {
  // Claimed, so that a later plain subscribe on this connection adds nothing; a request
  // not taken leaves the topic claimed, as the connection may still hold it.
  if (topics_) (void)topics_->claim(topic);
  co_return co_await client_.subscribe(std::move(topic), mqtt::QoS::at_most_once);
}

awaitable<Status> MqttClientSender::unsubscribe(std::string topic) {
  if (topics_) topics_->release(topic);
  return client_.unsubscribe(std::move(topic));
}

awaitable<TopicRefusals> MqttClientSender::subscribe_all(std::vector<std::string> topics) {
  // Only what the connection does not hold yet goes out, as with one topic.
  topics = topics_ ? topics_->claim_all(topics) : each_once(std::move(topics));
  return in_packets(client_, std::move(topics), mqtt::FilterPacket::subscribe, topics_);
}

awaitable<TopicRefusals> MqttClientSender::refresh_all(std::vector<std::string> topics) {
  topics = each_once(std::move(topics));
  if (topics_) (void)topics_->claim_all(topics);
  return in_packets(client_, std::move(topics), mqtt::FilterPacket::subscribe, nullptr);
}

awaitable<TopicRefusals> MqttClientSender::unsubscribe_all(std::vector<std::string> topics) {
  topics = each_once(std::move(topics));
  if (topics_) topics_->release_all(topics);
  return in_packets(client_, std::move(topics), mqtt::FilterPacket::unsubscribe, nullptr);
}

awaitable<Status> MqttClientSender::publish(std::string topic, std::string payload, mqtt::QoS qos,
                                            bool retain) {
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
