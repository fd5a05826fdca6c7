#pragma once
// Exporting a native dataset's trend values to CSV: one column per selected data point, one
// row per second with at least one value, optionally only on chosen UTC days and with gaps
// filled forward. The values are merged by (second, column) in a staging database beside
// the output (encrypted under a one-time key), read back in time order and written to a
// hidden temporary file that replaces the output only when it is complete. Runs on the
// calling (blocking) thread; the cancel flag is read between chunks and rows.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "native/dataset_database.hpp"
#include "trend/log_csv_writers.hpp"

namespace corvane::native {

struct NativeTrendCsvRequest {
  std::string bundle_id;
  std::vector<std::string> labels;  // graph labels, in column order
  std::int64_t start_ms = 0;        // both ends included
  std::int64_t end_ms = 0;
  std::optional<std::set<std::string>> selected_days;  // "%Y-%m-%d"; absent: every day
  bool forward_fill = false;
  std::filesystem::path output_path;
};

struct NativeTrendCsvResult {
  std::uint64_t rows_written = 0;
  std::uint64_t columns_written = 0;
};

// Progress on "trend-server-export-progress": "Preparing native trends" per data point,
// "Writing native CSV" every 10000 values and at the end, then "Complete".
Result<NativeTrendCsvResult> write_native_trend_csv(const NativeDatasetRegistry& registry,
                                                    const NativeTrendCsvRequest& request,
                                                    const trend::LogCsvProgress& progress,
                                                    const std::atomic<bool>& cancel);

// Fixed notation with `decimals` digits after the point, rounded from the exact binary
// value to nearest, ties to even; no point when `decimals` is 0.
std::string format_native_value(double value, std::uint8_t decimals);

}  // namespace corvane::native
