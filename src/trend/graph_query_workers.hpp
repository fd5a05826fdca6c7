#pragma once
// The work behind the trend graph commands, run on the blocking pool: each opens its own
// connection, so graphs are answered while an import runs. One series per requested name,
// in request order; an error replaces the whole list.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "records/trend/command_results.hpp"
#include "records/trend/trend_requests.hpp"
#include "trend/device_trend_store.hpp"

namespace corvane::trend {

// Over the imported CSV tables of the trend-log database at `store_path`. A column that
// no table has gets an empty series. Errors: "Failed to open read connection: ", "Failed
// to query data for <column>: " with the store's text.
Result<std::vector<records::TrendSeries>> graph_query_blocking(
    const std::filesystem::path& store_path, const records::QueryRequest& request);

// A unit's graph window over the device trend store.
struct DeviceGraphWindow {
  std::vector<std::string> topics;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::optional<std::uint64_t> max_points;
};

// Over the device trend store, for `device_id`'s data: refused with "Trend data for this
// device is no longer loaded. Reopen the graph from Trend Logs." while the store holds
// another unit's chunks. Points after the window's end (the trailing neighbour the store
// adds) are dropped; a topic named twice gets its data the first time only.
Result<std::vector<records::TrendSeries>> device_trend_query_blocking(
    const DeviceTrendStore& store, const std::string& device_id, const DeviceGraphWindow& window);

}  // namespace corvane::trend
