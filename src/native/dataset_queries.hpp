#pragma once
// The read-only queries of an imported native dataset: its data points, the days its
// chunks start or end on, a page of its alarm history, and the thinned points of a graph.
// Each opens the dataset's database, reads, and closes it before returning; several may
// run at once, also on one dataset. The graph query is long: run it on the blocking pool.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "native/dataset_database.hpp"
#include "records/history/log_records.hpp"
#include "records/native/native_commands.hpp"

namespace corvane::native {

using NativeDatasetTopic = records::NativeTopicInfo;
using NativeAlarmRow = records::AlarmLogRow;

struct NativeGraphPoint {
  std::int64_t timestamp_ms = 0;
  double value = 0;
};

struct NativeGraphSeries {
  std::string column_name;
  std::vector<NativeGraphPoint> points;
  std::uint64_t original_count = 0;  // matching points before thinning
  bool downsampled = false;
};

// By graph label, then topic id; a topic without chunks has sample_count 0. Errors:
// "Failed to prepare native topic catalog: ", "Failed to read native topic catalog: " (the
// query cannot start), "Failed to decode native topic catalog: " (a row), each with SQLite's
// text.
Result<std::vector<NativeDatasetTopic>> list_native_topics(const NativeDatasetRegistry& registry,
                                                           std::string_view bundle_id);

// UTC days ("%Y-%m-%d") on which some chunk starts or ends, ascending. Errors as for the
// topics, of "native dataset dates".
Result<std::vector<std::string>> list_native_dates(const NativeDatasetRegistry& registry,
                                                   std::string_view bundle_id);

// Newest first, older than `before_ts_ms` when given, of exactly `level` when given and not
// empty; a negative `limit` gives every row.
Result<std::vector<NativeAlarmRow>> query_native_alarms(const NativeDatasetRegistry& registry,
                                                        std::string_view bundle_id,
                                                        std::optional<std::int64_t> before_ts_ms,
                                                        std::optional<std::string> level,
                                                        std::int64_t limit);

// One series per label, in order: the valued, finite points within [start_ms, end_ms],
// thinned to the point budget (`max_points` held to 2..100000, 20000 when absent) with the
// last matching point kept. An unknown label gives an empty series.
Result<std::vector<NativeGraphSeries>> query_native_graph(const NativeDatasetRegistry& registry,
                                                          std::string_view bundle_id,
                                                          const std::vector<std::string>& labels,
                                                          std::int64_t start_ms,
                                                          std::int64_t end_ms,
                                                          std::optional<std::uint64_t> max_points);

// Shared with the trend CSV export: the chunks of one topic that may hold points of the
// window, by start time then path, each decoded and checked against the topic. `visit`
// gets every point of every chunk in stored order. Errors: "Failed to prepare native chunk
// query: {}", "Failed to query native chunks: {}", "Failed to read native chunk: {}",
// "Failed to read native chunk path: {}", "Failed to read native chunk contents: {}",
// "Failed to decode native trend chunk {}: {}", "Native trend chunk {} does not match its
// indexed topic".
struct NativeChunkPoint {
  std::int64_t timestamp_ms = 0;
  float value = 0;
  bool has_value = false;
};
Status visit_native_chunks(Database& db, std::int64_t topic_id, std::int64_t start_ms,
                           std::int64_t end_ms,
                           const std::function<Status(const NativeChunkPoint&)>& visit);

// A valued point with a finite value inside the window.
bool native_point_matches(const NativeChunkPoint& point, std::int64_t start_ms,
                          std::int64_t end_ms);

}  // namespace corvane::native
