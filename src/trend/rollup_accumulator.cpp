#include "trend/rollup_accumulator.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvane::trend {

RollupAccumulator::RollupAccumulator(std::string topic_name, std::int64_t bucket_ms)
    : topic_name_(std::move(topic_name)), bucket_ms_(std::max<std::int64_t>(bucket_ms, 1)) {}

void RollupAccumulator::add(std::int64_t timestamp_ms, double value) {
  // The store keeps NaN as NULL, which its NOT NULL columns refuse: one such sample would
  // abandon the whole import.
  if (!std::isfinite(value)) return;
  ++point_count_;
  const std::int64_t bucket = timestamp_ms / bucket_ms_;
  auto [slot, fresh] =
      buckets_.try_emplace(bucket, RollupBucket{timestamp_ms, value, timestamp_ms, value});
  if (fresh) return;
  RollupBucket& extremes = slot->second;
  if (value < extremes.min_value) {
    extremes.min_timestamp_ms = timestamp_ms;
    extremes.min_value = value;
  }
  if (value > extremes.max_value) {
    extremes.max_timestamp_ms = timestamp_ms;
    extremes.max_value = value;
  }
}

}  // namespace corvane::trend
