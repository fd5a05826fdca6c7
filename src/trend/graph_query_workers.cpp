/*
 * Builds the series lists for trend graphs from a store path, with one entry per requested name.
 * The CSV worker opens one connection and queries column by column, stopping at the first failure.
 * The device worker first checks whose data the store holds, fetches all topics in one query and
 * then deals the result out by name.
 */
#include "trend/graph_query_workers.hpp"

#include <algorithm>

#include "trend/device_graph_query.hpp"
#include "trend/trend_log_db.hpp"
#include "trend/trend_queries.hpp"

namespace corvane::trend {

Result<std::vector<records::TrendSeries>> graph_query_blocking(
    const std::filesystem::path& store_path, const records::QueryRequest& request) {
  auto reader = open_trend_reader(store_path);
  if (!reader) return Err("Failed to open read connection: " + reader.error().message);
  std::vector<records::TrendSeries> answer;
  answer.reserve(request.column_names.size());
  for (const auto& column : request.column_names) {
    auto series = query_graph_series(*reader, column, request.start_time, request.end_time,
                                     request.max_points);
    if (!series) return Err("Failed to query data for " + column + ": " + series.error().message);
    answer.push_back(records::TrendSeries{column, std::move(series->data), series->downsampled,
                                          series->original_count});
  }
  return answer;
}

Result<std::vector<records::TrendSeries>> device_trend_query_blocking(
    const DeviceTrendStore& store, const std::string& device_id, const DeviceGraphWindow& window) {
  auto other = other_device_chunk_check(store, device_store_key(device_id));
  if (!other) return Err(other.error());
  if (*other)
    return Err(std::string(
        "Trend data for this device is no longer loaded. Reopen the graph from Trend Logs."));
  // The budget goes over as a flag and a number, so an absent one is not mistaken for a budget of
  // zero.
  auto found = query_device_graph(store.path, window.topics, window.start_ms, window.end_ms,
                                  window.max_points.has_value(), window.max_points.value_or(0));
  if (!found) return Err(found.error());
  std::vector<records::TrendSeries> answer;
  answer.reserve(window.topics.size());
  for (const auto& topic : window.topics) {
    // Starts out empty, so a topic without data still keeps its place in the answer.
    records::TrendSeries series{topic, {}, false, 0};
    // Extracting the map node lets its points be moved instead of copied.
    if (auto node = found->extract(topic)) {
      auto& data = node.mapped().data;
      std::erase_if(data, [&](const auto& point) { return point.timestamp_ms > window.end_ms; });
      series.data = std::move(data);
      series.downsampled = node.mapped().downsampled;
      // This stays the store's own number; points erased above do not lower it.
      series.original_count = node.mapped().original_count;
    }
    answer.push_back(std::move(series));
  }
  return answer;
}

}  // namespace corvane::trend
