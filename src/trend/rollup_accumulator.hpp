#pragma once
// The reduction of one decoded chunk to the smallest and largest value per fixed-width time
// bucket, filled while the chunk is decoded and written by `import_decoded_chunks`.

#include <cstdint>
#include <string>
#include <unordered_map>

namespace corvane::trend {

struct RollupBucket {
  std::int64_t min_timestamp_ms = 0;
  double min_value = 0;
  std::int64_t max_timestamp_ms = 0;
  double max_value = 0;
};

class RollupAccumulator {
 public:
  // A width below 1 ms counts as 1.
  RollupAccumulator(std::string topic_name, std::int64_t bucket_ms);

  // Adds one sample. The bucket is timestamp / width, truncated towards zero; among equal
  // extremes the first sample keeps its place. A NaN or infinite sample has no place in a
  // minimum or maximum and is passed over, so it is not counted either.
  void add(std::int64_t timestamp_ms, double value);

  const std::string& topic_name() const { return topic_name_; }
  std::int64_t bucket_ms() const { return bucket_ms_; }
  std::uint64_t point_count() const { return point_count_; }
  const std::unordered_map<std::int64_t, RollupBucket>& buckets() const { return buckets_; }

 private:
  std::string topic_name_;
  std::int64_t bucket_ms_;
  std::uint64_t point_count_ = 0;
  std::unordered_map<std::int64_t, RollupBucket> buckets_;
};

}  // namespace corvane::trend
