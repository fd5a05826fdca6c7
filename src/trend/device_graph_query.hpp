#pragma once
// The graph query of device mode: per requested topic the points of a time window, from the
// raw values of the cached chunk files or from the stored per-bucket extremes, reduced to
// about `max_points` per topic when a budget is given, with at most one anchor point from
// the rollup at each edge of the window. Read only; opens its own connection.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "records/trend/command_results.hpp"

namespace corvane::trend {

struct DeviceGraphSeries {
  std::vector<records::TrendSeriesPoint> data;
  std::uint64_t original_count = 0;
  bool downsampled = false;
};

// One entry per distinct requested topic, in byte-wise order of the topic texts.
using DeviceGraphResult = std::map<std::string, DeviceGraphSeries>;

// `max_points` is read only when `downsample` is set. Both window ends are included.
Result<DeviceGraphResult> query_device_graph(const std::filesystem::path& store_path,
                                             const std::vector<std::string>& topics,
                                             std::int64_t start_ms, std::int64_t end_ms,
                                             bool downsample, std::uint64_t max_points);

}  // namespace corvane::trend
