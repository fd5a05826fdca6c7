#pragma once
// The rows of a device trend CSV export: the decoded points of each chunk are buffered per
// column and merged by time into one row per whole second, the first field the row's UTC
// time, each further field the text its column received last in that second (or, with
// forward fill, in that second or any earlier one).
//
// Chunks arrive in order of their start, so a caller that holds many points writes out
// everything before the next chunk's start (`write_device_trend_csv` with a watermark) and
// keeps memory bounded; the row of the last second written stays pending, so points of
// that second that come with a later chunk still join it. One merge serves one export, on
// one thread at a time.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "trend/chunk_decoder.hpp"
#include "trend/csv_writer.hpp"

namespace corvane::trend {

struct DeviceCsvMerge {
  // One entry per column: the digits after the point the column writes, if fixed.
  DeviceCsvMerge(std::vector<std::optional<std::uint8_t>> column_decimals, bool fill);

  std::optional<std::int64_t> pending_row;  // the second being filled, epoch ms
  std::vector<std::string> cells;           // per column, the text it received last
  std::vector<bool> present;                // per column, received a point in the pending row
  std::vector<std::string_view> record;     // the fields of the row being written
  std::string timestamp;                    // the pending row's time text
  std::uint64_t rows_written = 0;
  bool forward_fill = true;
  std::vector<std::vector<TrendChunkPoint>> buffers;  // per column, points not yet written
  std::vector<std::optional<std::uint8_t>> decimals;
  std::uint64_t buffered = 0;
};

// Appends `points` to the buffer of column `column` (an existing column), in their order.
void add_chunk_points(DeviceCsvMerge& merge, std::size_t column,
                      std::span<const TrendChunkPoint> points);

// Called with (points consumed so far, points this call consumes).
using MergeProgress = std::function<void(std::uint64_t consumed, std::uint64_t total)>;

// Writes the rows of the buffered points before `watermark` (all points when absent) in
// time order; at equal times the lower column first, and within a column the order in
// which the points were added. Errors: "Export canceled" when `cancel` is set (checked per
// point), "Failed to write CSV row: " with the writer's text.
Status write_device_trend_csv(DeviceCsvMerge& merge, std::optional<std::int64_t> watermark,
                              CsvWriter& writer, const std::atomic<bool>& cancel,
                              const MergeProgress& progress);

// Writes the pending row, if any, and clears it. Error: "Failed to write CSV row: ".
Status write_csv_row(DeviceCsvMerge& merge, CsvWriter& writer);

// Replaces `cell` with the text of `point`: a value with exactly `decimals` digits after
// the point, or as the file export writes values when the column has none; an empty text
// for status 1 and 5 and for status 0 without a value; "nan", "inf" and "-inf" for status
// 2, 3 and 4.
void format_cell_value(std::string& cell, const TrendChunkPoint& point,
                       std::optional<std::uint8_t> decimals);

// `epoch_ms` rounded down to a whole second, towards the past also before the epoch.
std::int64_t floor_to_second_ms(std::int64_t epoch_ms);

}  // namespace corvane::trend
