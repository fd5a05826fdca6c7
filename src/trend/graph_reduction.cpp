/*
 * Thins a stream of points to the extremes of each time bucket. The constructor derives the bucket
 * width from the window and the budget, adding folds a point into its bucket, and the survivors
 * are read out in bucket order at the end. Buckets live in an array when there are few and in a
 * hash map otherwise.
 */
#include "trend/graph_reduction.hpp"

#include <algorithm>
#include <limits>
#include <map>

namespace corvane::trend {
namespace {

// Buckets held in a plain array up to this count; beyond it only the used ones are kept.
constexpr std::uint64_t k_dense_bucket_limit = std::uint64_t{1} << 20;

bool lower(const GraphReduction::Candidate& a, const GraphReduction::Candidate& b) {
  return a.value < b.value || (a.value == b.value && a.timestamp_ms < b.timestamp_ms);
}

bool higher(const GraphReduction::Candidate& a, const GraphReduction::Candidate& b) {
  return a.value > b.value || (a.value == b.value && a.timestamp_ms < b.timestamp_ms);
}

// In a flat bucket both orders prefer the earlier point, so low and high end up as the same row.
bool same_row(const GraphReduction::Candidate& a, const GraphReduction::Candidate& b) {
  return a.table == b.table && a.rowid == b.rowid;
}

}  // namespace

GraphReduction::GraphReduction(std::int64_t start_ms, std::int64_t end_ms, std::uint64_t max_points)
    : start_ms_(start_ms) {
  std::int64_t span = 0;
  // On overflow the span is clamped: a negative start means the window is too long, otherwise it
  // runs backwards and the spread below becomes 1.
  if (__builtin_sub_overflow(end_ms, start_ms, &span))
    span = start_ms < 0 ? std::numeric_limits<std::int64_t>::max()
                        : std::numeric_limits<std::int64_t>::min();
  const std::uint64_t half = std::max<std::uint64_t>(max_points / 2, 1);
  const auto spread = static_cast<std::uint64_t>(std::max<std::int64_t>(span, 1));
  const std::uint64_t width = std::max<std::uint64_t>(spread / half + (spread % half != 0), 1);
  width_ = static_cast<std::int64_t>(width);
  // The extra bucket takes the point exactly at the end. A window of 0 to 1000 with a budget of 10
  // gives half 5, width 200 and 6 buckets; timestamp 1000 falls into index 5.
  const std::uint64_t buckets = spread / width + 1;
  use_dense_ = buckets <= k_dense_bucket_limit;
  if (use_dense_) dense_.resize(buckets);
}

GraphReduction::Bucket& GraphReduction::bucket_of(std::int64_t timestamp_ms) {
  // timestamp_ms >= start, so the difference fits unsigned.
  const std::uint64_t offset =
      static_cast<std::uint64_t>(timestamp_ms) - static_cast<std::uint64_t>(start_ms_);
  const std::uint64_t index = offset / static_cast<std::uint64_t>(width_);
  if (use_dense_ && index < dense_.size()) return dense_[index];
  return sparse_[index];
}

void GraphReduction::add(const Candidate& point) {
  Bucket& bucket = bucket_of(point.timestamp_ms);
  if (!bucket.used) {
    bucket = Bucket{true, point, point};
    return;
  }
  if (lower(point, bucket.low)) bucket.low = point;
  if (higher(point, bucket.high)) bucket.high = point;
}

std::vector<GraphReduction::Candidate> GraphReduction::kept() const {
  std::vector<Candidate> kept;
  auto keep = [&kept](const Bucket& bucket) {
    if (!bucket.used) return;
    kept.push_back(bucket.low);
    if (!same_row(bucket.low, bucket.high)) kept.push_back(bucket.high);
  };
  for (const auto& bucket : dense_) keep(bucket);
  // The hash map has no order, so it is sorted by index here. Indexes that did not fit the array
  // lie beyond it, so reading the array first keeps bucket order.
  const std::map<std::uint64_t, Bucket> ordered(sparse_.begin(), sparse_.end());
  for (const auto& [index, bucket] : ordered) keep(bucket);
  return kept;
}

}  // namespace corvane::trend
