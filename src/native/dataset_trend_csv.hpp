#pragma once
// Exporting a native dataset's trend values to CSV: one column per selected data point, one
// row per second with at least one value, optionally only on chosen UTC days and with gaps
// filled forward. The values are merged by (second, column) in a staging database beside
// the output (encrypted under a one-time key), read back in time order and written to a
// hidden temporary file that replaces the output only when it is complete. Runs on the
// calling (blocking) thread; the cancel flag is read between chunks and rows.

#include <atomic>
#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "native/dataset_database.hpp"
#include "trend/log_csv_writers.hpp"
#include "trend/native_dataset_reader.hpp"

namespace corvane::native {

// The request and its answer are the trend area's own forms of a native export.
using NativeTrendCsvRequest = trend::NativeCsvExport;
using NativeTrendCsvResult = trend::NativeCsvWritten;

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
