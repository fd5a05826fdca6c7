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

// A key's hash is worked out once and kept with it: every value recorded looks its pair
// up in several maps. So the texts of a key must not change once it has been hashed (a
// key is built, then only copied, moved and compared).
struct TopicKey {
  std::string device_id;
  std::string topic;
  mutable std::size_t hash_cache = 0;  // 0: not yet worked out

  bool operator==(const TopicKey& other) const {
    return device_id == other.device_id && topic == other.topic;
  }
};

struct TopicKeyHash {
  std::size_t operator()(const TopicKey& key) const {
    if (key.hash_cache != 0) return key.hash_cache;
    const std::size_t a = std::hash<std::string>{}(key.device_id);
    std::size_t h =
        a ^ (std::hash<std::string>{}(key.topic) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    if (h == 0) h = 1;
    key.hash_cache = h;
    return h;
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
