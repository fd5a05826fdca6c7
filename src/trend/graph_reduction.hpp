#pragma once
// The point budget of a graph: the window [start, end] is cut into buckets of
// ceil(max(end - start, 1) / (M / 2)) ms counted from the start, and each bucket keeps its
// lowest and its highest point; among equal values the earlier point wins, and a bucket
// whose lowest and highest are one point keeps it once. Points are fed in any order, one
// pass, and only the kept ones are held: a window of millions of rows costs two
// candidates per bucket.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace corvane::trend {

class GraphReduction {
 public:
  struct Candidate {
    double value = 0;
    std::int64_t timestamp_ms = 0;
    std::size_t table = 0;  // where the point came from, to fetch the rest of its row
    std::int64_t rowid = 0;
  };

  // `max_points` is at least 3 (smaller budgets are never reduced).
  GraphReduction(std::int64_t start_ms, std::int64_t end_ms, std::uint64_t max_points);

  std::int64_t bucket_width_ms() const { return width_; }

  // A point with start <= timestamp_ms <= end.
  void add(const Candidate& point);

  // The kept points, by bucket; within a bucket the lowest before the highest.
  std::vector<Candidate> kept() const;

 private:
  struct Bucket {
    bool used = false;
    Candidate low;
    Candidate high;
  };
  Bucket& bucket_of(std::int64_t timestamp_ms);

  std::int64_t start_ms_;
  std::int64_t width_ = 1;
  std::vector<Bucket> dense_;                         // when the buckets are few enough
  std::unordered_map<std::uint64_t, Bucket> sparse_;  // otherwise
  bool use_dense_ = true;
};

}  // namespace corvane::trend
