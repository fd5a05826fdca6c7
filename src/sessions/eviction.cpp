/*
 * Trims the value cache once it holds too many bytes or entries. A sweep adds up the accounted
 * sizes, ranks the topics outside active_ and forgets them one by one until both limits are met or
 * the candidates run out. It returns 0 at once when claim refuses the run.
 */
#include "sessions/eviction.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/logging.hpp"
#include "sessions/topic_values.hpp"

namespace corvane::sessions {
namespace {

constexpr std::array<std::string_view, 7> k_system_topics = {
    "ui/login",
    "Corvane/IP",
    "note/i/active",
    "ui/deviceNickname",
    "Corvane/version/app",
    "Corvane/OfflineProcesses",
    "Corvane/version/app/appID",
};

// Holds its key by value, as the cache lock is released before the first eviction.
struct Candidate {
  TopicKey key;
  std::uint64_t payload_length;
  EvictionClass rank;
};

}  // namespace

EvictionClass eviction_class(std::string_view topic, std::uint64_t payload_length,
                             std::uint64_t large_value_threshold) {
  // Tested before the size, so an import/export topic keeps this class however large its payload
  // is.
  if (topic.find("importExport") != std::string_view::npos) return EvictionClass::import_export;
  // A system topic with a payload above the threshold counts as large and loses its late place; a
  // payload exactly at the threshold does not.
  if (payload_length > large_value_threshold) return EvictionClass::large;
  if (std::find(k_system_topics.begin(), k_system_topics.end(), topic) != k_system_topics.end()) {
    return EvictionClass::system;
  }
  return EvictionClass::ordinary;
}

std::size_t TopicValues::run_eviction_sweep() {
  if (!claim(last_sweep_at_, limits_.sweep_spacing_ms)) return 0;

  // The candidates are gathered under a shared hold of the cache lock; each eviction
  // takes the lock on its own.
  std::uint64_t estimate = 0;
  std::vector<Candidate> candidates;
  {
    std::shared_lock lock(cache_mutex_);
    for (const auto& [key, cached] : topics_) {
      estimate += cached.revision.accounted_size;
      // Active topics count towards the estimate but cannot be evicted, so a sweep may end above
      // its limits.
      if (active_.contains(key)) continue;
      candidates.push_back(
          Candidate{key, cached.payload.size(),
                    eviction_class(key.topic, cached.payload.size(), limits_.large_value)});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     if (a.rank != b.rank) return a.rank < b.rank;
                     // Within one class the larger payload goes first, 900 bytes before 200, so
                     // fewer evictions free the same space.
                     return a.payload_length > b.payload_length;
                   });

  std::size_t evicted = 0;
  for (const Candidate& candidate : candidates) {
    if (estimate <= limits_.sweep_bytes && cached_count() < limits_.sweep_entries) break;
    // Checked again because a topic may have become active since the candidates were gathered.
    if (active_.contains(candidate.key)) continue;
    if (!forget_topic_value(candidate.key)) continue;
    DeliveryCounters::bump(counters_.cache_evictions);
    const std::uint64_t size =
        candidate.payload_length + candidate.key.device_id.size() + candidate.key.topic.size();
    // Stops at 0, since the unsigned subtraction would otherwise wrap to a huge estimate and keep
    // the sweep going.
    estimate = estimate > size ? estimate - size : 0;
    ++evicted;
  }
  if (evicted > 0 && log::enabled(log::Level::info, log::target::mqtt)) {
    log::info(log::target::mqtt,
              "[MQTT][CACHE] Evicted {} latest topic cache entries under memory pressure "
              "(remaining_entries={}, estimated_bytes={})",
              evicted, cached_count(), estimate);
  }
  return evicted;
}

}  // namespace corvane::sessions
