#pragma once
// TopicKey: one topic of one unit, the pair (device id, topic), both compared byte for
// byte. It keys the topic owners, ActiveTopicSet, the value cache, the revisions and
// the pending updates. TopicKeySet is the sharded set of such pairs behind
// ActiveTopicSet.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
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

// A pair looked up without building a key (the texts stay the caller's), with its hash.
struct TopicKeyView {
  std::string_view device_id;
  std::string_view topic;
  std::size_t hash = 0;
};

struct TopicKeyHash {
  using is_transparent = void;

  std::size_t operator()(const TopicKey& key) const {
    if (key.hash_cache != 0) return key.hash_cache;
    key.hash_cache = combine(device_part(key.device_id), key.topic);
    return key.hash_cache;
  }
  std::size_t operator()(const TopicKeyView& key) const { return key.hash; }

  // The hash in two steps, so that many topics of one unit hash its device id once.
  static std::size_t device_part(std::string_view device_id) { return mix_text(0, device_id); }
  static std::size_t combine(std::size_t a, std::string_view topic) {
    const std::size_t h = mix_text(a, topic);
    return h == 0 ? 1 : h;
  }

 private:
  // Every received value hashes its topic, so the text is taken eight bytes at a
  // time, inline (the last word overlaps the one before it), each folded in with a
  // multiply; a final mix spreads the bits over the whole word.
  static std::uint64_t mix_text(std::uint64_t seed, std::string_view text) {
    constexpr std::uint64_t k_mul = 0x9e3779b97f4a7c15ULL;
    std::uint64_t h = (seed ^ text.size()) * k_mul;
    auto fold = [&](std::uint64_t word) {
      h = (h ^ word) * k_mul;
      h ^= h >> 32;
    };
    const char* p = text.data();
    const std::size_t n = text.size();
    if (n >= 8) {
      for (std::size_t at = 0; at + 8 <= n; at += 8) fold(load_word(p + at));
      if (n % 8 != 0) fold(load_word(p + n - 8));
    } else {
      std::uint64_t word = 0;
      for (std::size_t i = 0; i < n; ++i) {
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
      }
      fold(word);
    }
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 32;
    return h;
  }
  static std::uint64_t load_word(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
  }
};

// Equality between keys and views, for maps looked up by view.
struct TopicKeyEqual {
  using is_transparent = void;
  bool operator()(const TopicKey& a, const TopicKey& b) const { return a == b; }
  // A key hashed already with another hash is another pair: no text is compared.
  bool operator()(const TopicKey& a, const TopicKeyView& b) const {
    if (a.hash_cache != 0 && a.hash_cache != b.hash) return false;
    return a.topic == b.topic && a.device_id == b.device_id;
  }
  bool operator()(const TopicKeyView& a, const TopicKey& b) const { return (*this)(b, a); }
};

// A concurrent set of pairs; each operation locks one shard briefly.
//
// Its version changes after every change of its members, so that a reader may keep
// what it learnt of a pair for as long as the version stays: the value cache notes,
// per topic, whether it is watched and looks again only once the version moved.
class TopicKeySet {
 public:
  // True when the pair was not in the set before.
  bool insert(const TopicKey& key) {
    const bool added = !set_.insert(key, true).has_value();
    if (added) changed();
    return added;
  }
  bool erase(const TopicKey& key) {
    const bool removed = set_.remove(key).has_value();
    if (removed) changed();
    return removed;
  }
  bool contains(const TopicKey& key) const { return set_.contains(key); }
  std::size_t size() const { return set_.size(); }
  void clear() {
    set_.clear();
    changed();
  }
  // Never 0, so 0 can mean "not yet looked".
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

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
  void changed() { version_.fetch_add(1, std::memory_order_acq_rel); }

  ShardedMap<TopicKey, bool, TopicKeyHash> set_;
  std::atomic<std::uint64_t> version_{1};
};

}  // namespace corvane::sessions
