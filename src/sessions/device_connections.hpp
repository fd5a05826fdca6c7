#pragma once
// The live connections to units: per broker address its MQTT client handles, per (unit
// id, topic) the owners holding a subscription. The MQTT sessions own and fill this
// state; the shell releases a pop-out's owners through it, and the groups store drops a
// deleted device's or broker's entries.

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/sharded_map.hpp"

namespace corvane::sessions {

class MqttClientHandle {
 public:
  virtual ~MqttClientHandle() = default;
  // Queues an unsubscribe of one topic; completes once queued (the broker's answer is
  // not awaited). Fails when the client's connection task has ended.
  virtual Status unsubscribe(const std::string& topic) = 0;
};

struct TopicKey {
  std::string device_id;
  std::string topic;
  bool operator==(const TopicKey&) const = default;
};

struct TopicKeyHash {
  std::size_t operator()(const TopicKey& key) const {
    const std::size_t a = std::hash<std::string>{}(key.device_id);
    return a ^ (std::hash<std::string>{}(key.topic) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

class DeviceConnections {
 public:
  using ClientList = std::vector<std::shared_ptr<MqttClientHandle>>;

  static std::shared_ptr<DeviceConnections> create();

  ShardedMap<std::string, ClientList> clients_by_broker;
  ShardedMap<TopicKey, std::set<std::string>, TopicKeyHash> topic_owners;
};

}  // namespace corvane::sessions
