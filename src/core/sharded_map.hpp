#pragma once
// A concurrent map split into shards, each behind its own reader-writer lock, so that
// operations on different keys rarely wait for each other. No lock is held across a
// call into the caller's code except inside `update`.

#include <bit>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane {

// 4 × the processors, rounded up to a power of two; 4 when the count is unknown.
inline std::size_t shard_count_for(unsigned processors) {
  if (processors == 0) return 4;
  return std::bit_ceil(static_cast<std::size_t>(processors) * 4);
}

inline std::size_t default_shard_count() {
  static const std::size_t count = shard_count_for(std::thread::hardware_concurrency());
  return count;
}

template <class K, class V, class Hash = std::hash<K>>
class ShardedMap {
 public:
  explicit ShardedMap(std::size_t shards = default_shard_count())
      : shards_(shards), seed_(std::random_device{}()) {}

  std::size_t shard_count() const { return shards_.size(); }

  // Inserts or replaces; answers the replaced value, if any.
  std::optional<V> insert(const K& key, V value) {
    Shard& s = shard(key);
    std::unique_lock lock(s.mutex);
    auto [it, inserted] = s.map.try_emplace(key, std::move(value));
    if (inserted) return std::nullopt;
    std::optional<V> old = std::move(it->second);
    it->second = std::move(value);
    return old;
  }

  std::optional<V> remove(const K& key) {
    Shard& s = shard(key);
    std::unique_lock lock(s.mutex);
    const auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    std::optional<V> value = std::move(it->second);
    s.map.erase(it);
    return value;
  }

  std::optional<V> get(const K& key) const {
    const Shard& s = shard(key);
    std::shared_lock lock(s.mutex);
    const auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    return it->second;
  }

  // Runs `fn(V*)` under the key's write lock (null when absent); `fn` answers whether
  // the key must go. Answers what `fn` answered, false when it did not run.
  template <class F>
  bool update(const K& key, F&& fn) {
    Shard& s = shard(key);
    std::unique_lock lock(s.mutex);
    const auto it = s.map.find(key);
    if (it == s.map.end()) return false;
    const bool erase = fn(it->second);
    if (erase) s.map.erase(it);
    return erase;
  }

  template <class F>
  void upsert(const K& key, F&& fn) {
    Shard& s = shard(key);
    std::unique_lock lock(s.mutex);
    fn(s.map[key]);
  }

  // Runs `fn(V&, bool inserted)` under the key's write lock, inserting `make()` first
  // when the key is absent; answers what `fn` answers.
  template <class Make, class F>
  decltype(auto) upsert_with(const K& key, Make&& make, F&& fn) {
    Shard& s = shard(key);
    std::unique_lock lock(s.mutex);
    auto it = s.map.find(key);
    const bool inserted = it == s.map.end();
    if (inserted) it = s.map.emplace(key, make()).first;
    return fn(it->second, inserted);
  }

  // Runs `fn(map)` on the key's shard under its write lock, for several steps on one
  // key that nobody may see apart (look up, insert or erase); `fn` touches only the
  // entry of `key`. Answers what `fn` answers.
  template <class F>
  decltype(auto) with_shard(const K& key, F&& fn) {
    Shard& s = shard(key);
    std::unique_lock lock(s.mutex);
    return fn(s.map);
  }

  // Runs `fn(const V&)` under the key's read lock; false when the key is absent.
  template <class F>
  bool read(const K& key, F&& fn) const {
    const Shard& s = shard(key);
    std::shared_lock lock(s.mutex);
    const auto it = s.map.find(key);
    if (it == s.map.end()) return false;
    fn(it->second);
    return true;
  }

  bool contains(const K& key) const {
    const Shard& s = shard(key);
    std::shared_lock lock(s.mutex);
    return s.map.find(key) != s.map.end();
  }

  // Calls `fn(const K&, const V&)` for every entry, one shard's read lock at a time;
  // `fn` must not touch this map.
  template <class F>
  void for_each(F&& fn) const {
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mutex);
      for (const auto& entry : s.map) fn(entry.first, entry.second);
    }
  }

  // Removes every entry, one shard at a time.
  void clear() {
    for (Shard& s : shards_) {
      std::unique_lock lock(s.mutex);
      s.map.clear();
    }
  }

  // A copy of every entry, one shard's read lock at a time.
  std::vector<std::pair<K, V>> snapshot() const {
    std::vector<std::pair<K, V>> out;
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mutex);
      for (const auto& entry : s.map) out.emplace_back(entry.first, entry.second);
    }
    return out;
  }

  std::size_t size() const {
    std::size_t n = 0;
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mutex);
      n += s.map.size();
    }
    return n;
  }

 private:
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<K, V, Hash> map;
  };

  Shard& shard(const K& key) { return shards_[index(key)]; }
  const Shard& shard(const K& key) const { return shards_[index(key)]; }
  std::size_t index(const K& key) const {
    std::size_t h = Hash{}(key) ^ (seed_ + 0x9e3779b97f4a7c15ULL);
    h ^= h >> 31;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 29;
    return h & (shards_.size() - 1);
  }

  std::vector<Shard> shards_;
  std::size_t seed_;
};

}  // namespace corvane
