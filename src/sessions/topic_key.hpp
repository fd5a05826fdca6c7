#pragma once
// TopicKey: one topic of one unit, the pair (device id, topic), both compared byte for
// byte. It keys the topic owners, ActiveTopicSet, the value cache, the revisions and
// the pending updates. TopicKeySet is the sharded set of such pairs behind
// ActiveTopicSet.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/sharded_map.hpp"

namespace corvane::sessions {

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

// A concurrent set of pairs; each operation locks one shard briefly.
class TopicKeySet {
 public:
  // True when the pair was not in the set before.
  bool insert(const TopicKey& key) { return !set_.insert(key, true).has_value(); }
  bool erase(const TopicKey& key) { return set_.remove(key).has_value(); }
  bool contains(const TopicKey& key) const { return set_.contains(key); }
  std::size_t size() const { return set_.size(); }
  void clear() { set_.clear(); }

  // The pairs for which `keep(key)` holds, one shard at a time.
  template <class F>
  std::vector<TopicKey> collect(F&& keep) const {
    std::vector<TopicKey> out;
    set_.for_each([&](const TopicKey& key, bool) {
      if (keep(key)) out.push_back(key);
    });
    return out;
  }
  std::vector<TopicKey> of_device(const std::string& device_id) const {
    return collect([&](const TopicKey& key) { return key.device_id == device_id; });
  }

 private:
  ShardedMap<TopicKey, bool, TopicKeyHash> set_;
};

}  // namespace corvane::sessions
