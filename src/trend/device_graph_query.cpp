/*
 * Resolves the requested topic names to ids, derives a bucket width from the point budget and
 * picks a source by that width. A width at least as large as the stored rollup's is answered from
 * the rollup table; a finer one, or no budget, is answered from the cached chunk files, with the
 * rollup standing in when not one file could be read. Points travel as bare time and value pairs
 * keyed by topic id and get their time text after reduction. Rollup anchors are then put at both
 * ends, and the lists move by name into a result that had an entry for each distinct topic from
 * the start.
 */
#include "trend/device_graph_query.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/sqlite.hpp"
#include "trend/chunk_decoder.hpp"
#include "trend/csv_timestamp.hpp"
#include "trend/device_trend_store.hpp"
#include "trend/row_readers.hpp"

namespace corvane::trend {
namespace {

using records::TrendSeriesPoint;

// A point before it has its time text. The text is made in `to_point`, after reduction, so points
// that are dropped cost no formatting.
struct PointPair {
  std::int64_t timestamp_ms = 0;
  double value = 0;
};

// Per topic id, ascending.
using PairMap = std::map<std::int64_t, std::vector<PointPair>>;
using PointMap = std::map<std::int64_t, std::vector<TrendSeriesPoint>>;

// Both directions of the id and name mapping. `name_of` also serves as a filter: points of an id
// it does not hold are left out, as they could not be assigned to a requested topic.
struct TopicCatalog {
  std::map<std::string, std::int64_t> id_of;
  std::map<std::int64_t, std::string> name_of;
};

// The nearest stored points at the two window edges of one topic. Either may be missing, for
// instance when the topic has no rollup row at or before the start.
struct Anchors {
  std::optional<TrendSeriesPoint> leading;
  std::optional<TrendSeriesPoint> trailing;
};

// Integer division in C++ rounds towards zero, so an inexact negative quotient is stepped down by
// one: -1500 / 1000 gives -1 with remainder -500 and becomes -2, while 1500 gives 1. Without the
// step, bucket 0 would reach from -999 to 999 and be almost twice as wide as the others. The
// divisor must not be 0; the callers here pass at least 1.
std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) --quotient;
  return quotient;
}

TrendSeriesPoint to_point(const PointPair& pair) {
  return {format_epoch_ms(pair.timestamp_ms), pair.value, pair.timestamp_ms};
}

// Appends one bucket's extremes in time order, whichever came first: a minimum at 5000 and a
// maximum at 2000 go out as 2000, 5000. Equal times count as one point and the minimum is the one
// kept, which also covers a bucket with a single point.
void push_min_max(std::vector<PointPair>& pairs, PointPair min, PointPair max) {
  if (min.timestamp_ms == max.timestamp_ms) {
    pairs.push_back(min);
  } else if (min.timestamp_ms < max.timestamp_ms) {
    pairs.push_back(min);
    pairs.push_back(max);
  } else {
    pairs.push_back(max);
    pairs.push_back(min);
  }
}

// Stable, so points with the same time stay in the order in which they were read.
void sort_by_time(std::vector<PointPair>& pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.timestamp_ms < b.timestamp_ms; });
}

PointMap to_point_map(const PairMap& pairs, const TopicCatalog& catalog) {
  PointMap points;
  for (const auto& [topic_id, list] : pairs) {
    if (!catalog.name_of.contains(topic_id)) continue;
    auto& out = points[topic_id];
    out.reserve(list.size());
    std::transform(list.begin(), list.end(), std::back_inserter(out), to_point);
  }
  return points;
}

// Steps through the rows of `statement`, calling `row` for each. The first step's failure
// is the query's start failing; a later one a row that cannot be read.
template <class OnRow>
Status for_each_row(Statement& statement, const char* run_error, const char* row_error,
                    OnRow&& row) {
  for (bool first = true;; first = false) {
    auto step = statement.step();
    if (!step) return Err((first ? run_error : row_error) + step.error().message);
    if (*step == StepResult::done) return {};
    if (auto handled = row(); !handled) return handled;
  }
}

Result<TopicCatalog> read_topic_catalog(Database& db) {
  auto query = db.prepare("SELECT topic_id, topic_name FROM topic_catalog");
  if (!query) return Err("Failed to prepare topic catalog query: " + query.error().message);
  TopicCatalog catalog;
  auto read = for_each_row(
      *query, "Failed to read topic catalog: ", "Failed to read topic catalog: ", [&]() -> Status {
        const std::int64_t id = query->column_int64(0);
        std::string name = query->column_text(1);
        // A name that occurs under several ids ends with the id read last. The name is copied here
        // because the next line moves it away.
        catalog.id_of.insert_or_assign(name, id);
        catalog.name_of.insert_or_assign(id, std::move(name));
        return {};
      });
  if (!read) return Err(read.error());
  return catalog;
}

// A store without a stored width graphs with one-second buckets.
Result<std::int64_t> read_graph_bucket(Database& db) {
  auto bucket = read_rollup_meta(db);
  if (!bucket) return Err(std::move(bucket).error());
  return bucket->value_or(1000);
}

// An empty file gives an empty vector, not nullopt, and so still reaches the decoder.
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return bytes;
}

// The in-window raw points of one topic reduced to at most two per bucket.
class GraphBucketAccumulator {
 public:
  // A width below 1 is raised to 1, as `floor_div` cannot take 0. `lookup_cached_chunks` does
  // create accumulators with width 0 when no reduction is wanted, but then adds nothing to them.
  explicit GraphBucketAccumulator(std::int64_t bucket_ms)
      : bucket_ms_(std::max<std::int64_t>(bucket_ms, 1)) {}

  // Folds the pair into its bucket's extremes, so memory grows with the number of buckets and not
  // with the number of points. With a width of 10000, the points 12000/5, 15000/1 and 19000/9 all
  // fall into bucket 1 and leave the minimum 15000/1 and the maximum 19000/9.
  void add(PointPair pair) {
    ++count_;
    // The first two pairs are also kept unreduced, for `finish` to return when no third one comes.
    if (first_points_.size() < 2) first_points_.push_back(pair);
    auto [slot, fresh] =
        buckets_.try_emplace(floor_div(pair.timestamp_ms, bucket_ms_), Extremes{pair, pair});
    if (fresh) return;
    // Among equal values the earliest time wins.
    auto& [min, max] = slot->second;
    // With the time as tie-break the outcome does not depend on the order of arrival, and a point
    // repeated by an overlapping chunk changes nothing.
    if (pair.value < min.value ||
        (pair.value == min.value && pair.timestamp_ms < min.timestamp_ms)) {
      min = pair;
    }
    if (pair.value > max.value ||
        (pair.value == max.value && pair.timestamp_ms < max.timestamp_ms)) {
      max = pair;
    }
  }

  // Call once, since the kept pairs are moved out. Fewer than three points are returned as they
  // came: 1000/5 and 1500/5 in one bucket would otherwise shrink to a single point, because equal
  // values make the earlier one both minimum and maximum.
  std::vector<PointPair> finish() {
    if (count_ < 3) {
      sort_by_time(first_points_);
      return std::move(first_points_);
    }
    std::vector<PointPair> pairs;
    // The map iterates its buckets in ascending order and each bucket's pairs go out in time
    // order, so the result needs no sort.
    for (const auto& [bucket, extremes] : buckets_) push_min_max(pairs, extremes.min, extremes.max);
    return pairs;
  }

 private:
  struct Extremes {
    PointPair min;
    PointPair max;
  };
  std::int64_t bucket_ms_;
  std::uint64_t count_ = 0;
  std::vector<PointPair> first_points_;
  std::map<std::int64_t, Extremes> buckets_;
};

// None when no cached chunk file could be read; otherwise the raw points (bucket_ms 0) or
// their per-bucket extremes, for every topic with at least one decoded chunk.
Result<std::optional<PointMap>> lookup_cached_chunks(Database& db, const std::string& id_list,
                                                     std::int64_t start_ms, std::int64_t end_ms,
                                                     std::int64_t bucket_ms,
                                                     const TopicCatalog& catalog) {
  // Only integers are written into the text.
  const std::string sql = fmt::format(
      "SELECT topic_id, local_path FROM imported_trend_chunks\n"
      "WHERE topic_id IN ({})\n"
      "AND start_epoch_ms <= {}\n"
      "AND end_epoch_ms >= {}\n"
      "ORDER BY topic_id ASC, start_epoch_ms ASC",
      id_list, end_ms, start_ms);
  auto query = db.prepare(sql);
  if (!query) return Err("Failed to prepare chunk lookup: " + query.error().message);

  PairMap raw;
  std::map<std::int64_t, GraphBucketAccumulator> reduced;
  bool decoded_any = false;
  auto read = for_each_row(
      *query, "Failed to run chunk lookup: ", "Failed to read chunk lookup row: ", [&]() -> Status {
        const std::int64_t topic_id = query->column_int64(0);
        const std::string local_path = query->column_text(1);
        // A cached file that is gone or unreadable is passed over.
        auto bytes = read_whole_file(local_path);
        if (!bytes) return {};
        auto chunk = decode_qdrm_chunk(local_path, *bytes);
        if (!chunk) {
          // Unlike a file that cannot be read, one that cannot be decoded fails the whole query.
          return Err("Failed to decode cached chunk " + local_path + ": " + chunk.error().message);
        }
        // Set even if none of the chunk's points lie in the window. The answer is then an empty
        // list for the topic, and the caller does not turn to the rollup.
        decoded_any = true;
        // The row's topic counts, whatever topic the chunk's header names.
        auto& pairs = raw[topic_id];
        // Both maps receive the topic here, before any point is filtered, so `reduced.at` finds an
        // entry for each topic of `raw` after the loop.
        auto& buckets = reduced.try_emplace(topic_id, bucket_ms).first->second;
        for (const auto& point : chunk->points) {
          if (point.status != 0 || !point.has_value) continue;
          // The lookup selects chunks that overlap the window, so those at its edges can also hold
          // points outside it.
          if (point.timestamp_ms < start_ms || point.timestamp_ms > end_ms) continue;
          const PointPair pair{point.timestamp_ms, static_cast<double>(point.value)};
          if (bucket_ms == 0) {
            pairs.push_back(pair);
          } else {
            buckets.add(pair);
          }
        }
        return {};
      });
  if (!read) return Err(read.error());
  if (!decoded_any) return std::optional<PointMap>();

  for (auto& [topic_id, pairs] : raw) {
    if (bucket_ms == 0) {
      // Overlapping chunks repeat their common points; they stay.
      sort_by_time(pairs);
    } else {
      // In this mode the list in `raw` was left empty and is filled here, so both modes end in the
      // same map.
      pairs = reduced.at(topic_id).finish();
    }
  }
  return std::optional<PointMap>(to_point_map(raw, catalog));
}

// Consecutive pairs in one bucket of `bucket_ms` become that run's two extremes; the first
// of equal extremes stays.
std::vector<PointPair> reduce_runs(const std::vector<PointPair>& pairs, std::int64_t bucket_ms) {
  // Works on neighbours alone and relies on the list being in time order. With a width of 10000,
  // the pairs 1000/4, 4000/9, 8000/2 and 12000/5 form two runs: the first leaves 4000/9 and
  // 8000/2, the second its single point, three in all.
  std::vector<PointPair> out;
  std::size_t run_start = 0;
  while (run_start < pairs.size()) {
    const std::int64_t bucket = floor_div(pairs[run_start].timestamp_ms, bucket_ms);
    PointPair min = pairs[run_start];
    PointPair max = pairs[run_start];
    std::size_t i = run_start + 1;
    for (; i < pairs.size() && floor_div(pairs[i].timestamp_ms, bucket_ms) == bucket; ++i) {
      if (pairs[i].value < min.value) min = pairs[i];
      if (pairs[i].value > max.value) max = pairs[i];
    }
    push_min_max(out, min, max);
    run_start = i;
  }
  return out;
}

// Each selected rollup row contributes one or two points, and both are kept even if one of them
// lies outside the window. `bucket_ms` is the width wanted for the result; neighbouring rows that
// fall into one such bucket are merged again by `reduce_runs`.
Result<PointMap> query_rollup(Database& db, const std::string& id_list, std::int64_t start_ms,
                              std::int64_t end_ms, std::int64_t bucket_ms,
                              const TopicCatalog& catalog) {
  const std::string sql = fmt::format(
      "SELECT topic_id, min_timestamp_ms, min_value, max_timestamp_ms, max_value\n"
      "FROM trend_rollup\n"
      "WHERE topic_id IN ({})\n"
      "AND max_timestamp_ms >= {}\n"
      "AND min_timestamp_ms <= {}\n"
      "ORDER BY topic_id ASC, min_timestamp_ms ASC",
      id_list, start_ms, end_ms);
  auto query = db.prepare(sql);
  if (!query) return Err("Failed to prepare rollup query: " + query.error().message);
  PairMap pairs;
  auto read = for_each_row(
      *query, "Failed to run rollup query: ", "Failed to read rollup row: ", [&]() -> Status {
        const std::int64_t topic_id = query->column_int64(0);
        if (!catalog.name_of.contains(topic_id)) return {};
        push_min_max(pairs[topic_id], {query->column_int64(1), query->column_double(2)},
                     {query->column_int64(3), query->column_double(4)});
        return {};
      });
  if (!read) return Err(read.error());
  if (bucket_ms >= 1) {
    for (auto& [topic_id, list] : pairs) {
      // Lists of one or two points stay as they are, matching what `GraphBucketAccumulator` does
      // for chunk points.
      if (list.size() >= 3) list = reduce_runs(list, bucket_ms);
    }
  }
  return to_point_map(pairs, catalog);
}

// An anchor row holds min_timestamp_ms, min_value, max_timestamp_ms, max_value. The
// trailing anchor is the bucket's minimum, the leading one its maximum.
StoreResult<TrendSeriesPoint> anchor_from_row(const Statement& row, int first_column) {
  auto timestamp_ms = read_integer(row, first_column);
  if (!timestamp_ms) return Err(std::move(timestamp_ms).error());
  auto value = read_real(row, first_column + 1);
  if (!value) return Err(std::move(value).error());
  return to_point({*timestamp_ms, *value});
}

StoreResult<TrendSeriesPoint> trailing_anchor_from_row(const Statement& row) {
  return anchor_from_row(row, 0);
}

StoreResult<TrendSeriesPoint> leading_anchor_from_row(const Statement& row) {
  return anchor_from_row(row, 2);
}

// The anchor of one prepared statement: none when it finds no row.
Result<std::optional<TrendSeriesPoint>> read_anchor(
    Statement& statement, std::int64_t topic_id, std::int64_t bucket,
    StoreResult<TrendSeriesPoint> (*from_row)(const Statement&), const char* error) {
  const SqlValue parameters[] = {topic_id, bucket};
  auto anchor = query_single_row(statement, parameters, from_row);
  if (!anchor) return Err(error + anchor.error().message);
  return std::move(*anchor);
}

// Turns the window edges into bucket numbers with the rollup's own width, since they are compared
// with the table's `bucket` column. With a width of 1000 a start of 12345 becomes 12, and the row
// with the highest bucket up to 12 gives the leading anchor. Both statements are prepared once and
// run again for each topic.
Result<std::map<std::int64_t, Anchors>> query_rollup_anchors(
    Database& db, const std::vector<std::int64_t>& topic_ids, std::int64_t start_ms,
    std::int64_t end_ms, std::int64_t rollup_bucket_ms, const TopicCatalog& catalog) {
  const std::int64_t width = std::max<std::int64_t>(rollup_bucket_ms, 1);
  const std::int64_t start_bucket = floor_div(start_ms, width);
  const std::int64_t end_bucket = floor_div(end_ms, width);
  // The bucket holding start_ms (or end_ms) is included, so an anchor may lie in the window.
  auto leading = db.prepare(
      "SELECT min_timestamp_ms, min_value, max_timestamp_ms, max_value FROM trend_rollup\n"
      "WHERE topic_id = ?1 AND bucket <= ?2\n"
      "ORDER BY bucket DESC LIMIT 1");
  if (!leading) return Err("Failed to prepare leading anchor query: " + leading.error().message);
  auto trailing = db.prepare(
      "SELECT min_timestamp_ms, min_value, max_timestamp_ms, max_value FROM trend_rollup\n"
      "WHERE topic_id = ?1 AND bucket >= ?2\n"
      "ORDER BY bucket ASC LIMIT 1");
  if (!trailing) return Err("Failed to prepare trailing anchor query: " + trailing.error().message);

  std::map<std::int64_t, Anchors> anchors;
  for (const std::int64_t topic_id : topic_ids) {
    if (!catalog.name_of.contains(topic_id)) continue;
    // Before the window the bucket's maximum leads; after it the minimum trails.
    auto lead = read_anchor(*leading, topic_id, start_bucket, leading_anchor_from_row,
                            "Failed to read leading anchor: ");
    if (!lead) return Err(std::move(lead).error());
    auto trail = read_anchor(*trailing, topic_id, end_bucket, trailing_anchor_from_row,
                             "Failed to read trailing anchor: ");
    if (!trail) return Err(std::move(trail).error());
    if (*lead || *trail) anchors[topic_id] = Anchors{std::move(*lead), std::move(*trail)};
  }
  return anchors;
}

// A plain increment of the largest value would wrap to 0, and a budget without limit would then
// report no excess.
std::uint64_t saturating_increment(std::uint64_t value) {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

}  // namespace

Result<DeviceGraphResult> query_device_graph(const std::filesystem::path& store_path,
                                             const std::vector<std::string>& topics,
                                             std::int64_t start_ms, std::int64_t end_ms,
                                             bool downsample, std::uint64_t max_points) {
  const std::set<std::string> distinct(topics.begin(), topics.end());
  DeviceGraphResult result;
  // Entries exist before anything is looked up, so a topic the store does not know comes back as
  // an empty series and not as an error.
  for (const auto& topic : distinct) result.emplace(topic, DeviceGraphSeries{});
  if (distinct.empty()) return result;

  auto db = open_device_store_connection(store_path);
  if (!db) return Err(std::move(db).error());
  auto catalog = read_topic_catalog(*db);
  if (!catalog) return Err(std::move(catalog).error());

  std::vector<std::int64_t> topic_ids;
  for (const auto& topic : distinct) {
    if (auto found = catalog->id_of.find(topic); found != catalog->id_of.end()) {
      topic_ids.push_back(found->second);
    }
  }
  // When no topic is known, the series keep their defaults: a count of 0 and not downsampled, even
  // if a budget was given.
  if (topic_ids.empty()) return result;
  const std::string id_list = fmt::format("{}", fmt::join(topic_ids, ", "));

  auto rollup_bucket = read_graph_bucket(*db);
  if (!rollup_bucket) return Err(std::move(rollup_bucket).error());

  // With a budget, buckets of B ms give about two points per bucket across the window.
  const bool reduce = downsample && max_points >= 3;
  // A width of 0 tells `lookup_cached_chunks` to return the raw points.
  std::int64_t bucket_ms = 0;
  if (reduce) {
    // Subtracted as unsigned, because the distance between two signed 64-bit times can exceed the
    // signed range. An empty or reversed window counts as 1 ms.
    const std::uint64_t span = end_ms > start_ms ? static_cast<std::uint64_t>(end_ms) -
                                                       static_cast<std::uint64_t>(start_ms)
                                                 : 1;
    // Each bucket yields up to two points, hence half the budget as the number of buckets. An
    // hour, 3600000 ms, with 1000 points gives 500 buckets of 7200 ms; one more millisecond rounds
    // the width up to 7201, so that 500 buckets still cover the window.
    const std::uint64_t half = std::max<std::uint64_t>(max_points / 2, 1);
    const std::uint64_t width = span / half + (span % half != 0 ? 1 : 0);
    bucket_ms = static_cast<std::int64_t>(std::clamp<std::uint64_t>(
        width, 1, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  }

  PointMap points;
  // With a rollup of 1000 ms, the 7200 ms of an hour at 1000 points are served here. One minute at
  // the same budget needs 120 ms, finer than the rollup can give, and goes to the chunk files.
  if (reduce && bucket_ms >= *rollup_bucket) {
    // Coarse budgets are answered from the rollup alone.
    auto rolled = query_rollup(*db, id_list, start_ms, end_ms, bucket_ms, *catalog);
    if (!rolled) return Err(std::move(rolled).error());
    points = std::move(*rolled);
  } else {
    auto cached = lookup_cached_chunks(*db, id_list, start_ms, end_ms, bucket_ms, *catalog);
    if (!cached) return Err(std::move(cached).error());
    if (*cached) {
      points = std::move(**cached);
    } else {
      // The fallback uses the rollup's own width, since the table holds nothing finer than that,
      // whatever the budget asked for.
      auto rolled = query_rollup(*db, id_list, start_ms, end_ms, *rollup_bucket, *catalog);
      if (!rolled) return Err(std::move(rolled).error());
      points = std::move(*rolled);
    }
  }

  std::map<std::string, std::vector<TrendSeriesPoint>> named;
  for (auto& [topic_id, list] : points) {
    if (auto name = catalog->name_of.find(topic_id); name != catalog->name_of.end()) {
      named[name->second] = std::move(list);
    }
  }

  auto anchors = query_rollup_anchors(*db, topic_ids, start_ms, end_ms, *rollup_bucket, *catalog);
  if (!anchors) return Err(std::move(anchors).error());
  for (auto& [topic_id, pair] : *anchors) {
    // Creates the list if the window gave no points, so a series can consist of its anchors alone.
    auto& list = named[catalog->name_of.at(topic_id)];
    // Compared as whole-second texts: an anchor in the same second as its neighbour goes.
    if (pair.leading && (list.empty() || list.front().timestamp != pair.leading->timestamp)) {
      list.insert(list.begin(), std::move(*pair.leading));
    }
    // Compared after the leading anchor went in: if the window is empty and both anchors fall into
    // the same second, one point remains.
    if (pair.trailing && (list.empty() || list.back().timestamp != pair.trailing->timestamp)) {
      list.push_back(std::move(*pair.trailing));
    }
  }

  for (auto& [topic, series] : result) {
    if (auto found = named.find(topic); found != named.end())
      series.data = std::move(found->second);
    // Says that a budget was applied, not that points were dropped. With a budget of 1000 and 640
    // points in the list, the count below becomes 1001.
    series.downsampled = reduce;
    // Under a budget the count is never below max_points + 1, so the page knows it was cut.
    series.original_count =
        reduce ? std::max<std::uint64_t>(series.data.size(), saturating_increment(max_points))
               : series.data.size();
  }
  return result;
}

}  // namespace corvane::trend
