/*
 * Merges the points of several columns into CSV rows, one for each second that has a point.
 * add_chunk_points collects points by column; write_device_trend_csv takes them in time order and
 * fills the cells of the pending row, which write_csv_row writes once a point of another second
 * comes. The last row stays pending after a call, so that points of its second from a later call
 * can still join it; a final write_csv_row is needed to get it out.
 */
#include "trend/device_csv_merge.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <queue>
#include <utility>

#include "trend/csv_timestamp.hpp"
#include "trend/file_trend_export.hpp"
#include "trend/trend_export.hpp"

namespace corvane::trend {

// The other members take their sizes from column_decimals, so decimals, which moves it away, must
// be declared after them in the type.
DeviceCsvMerge::DeviceCsvMerge(std::vector<std::optional<std::uint8_t>> column_decimals, bool fill)
    : cells(column_decimals.size()),
      present(column_decimals.size(), false),
      forward_fill(fill),
      buffers(column_decimals.size()),
      decimals(std::move(column_decimals)) {
  record.reserve(cells.size() + 1);
}

void add_chunk_points(DeviceCsvMerge& merge, std::size_t column,
                      std::span<const TrendChunkPoint> points) {
  auto& buffer = merge.buffers.at(column);
  buffer.insert(buffer.end(), points.begin(), points.end());
  merge.buffered += points.size();
}

std::int64_t floor_to_second_ms(std::int64_t epoch_ms) {
  std::int64_t second = epoch_ms / 1000;
  // Division rounds towards zero: -1 ms gives 0, which this lowers to -1, so the result is -1000.
  if (epoch_ms % 1000 < 0) --second;
  return second * 1000;
}

void format_cell_value(std::string& cell, const TrendChunkPoint& point,
                       std::optional<std::uint8_t> decimals) {
  // Cleared first, so that a status without a value ends a forward-filled value instead of
  // repeating it.
  cell.clear();
  switch (point.status) {
    case 0:
      if (!point.has_value) return;
      if (decimals) {
        char text[400];
        const int length = std::snprintf(text, sizeof text, "%.*f", static_cast<int>(*decimals),
                                         static_cast<double>(point.value));
        if (length > 0)
          cell.assign(text, std::min(static_cast<std::size_t>(length), sizeof text - 1));
      } else {
        format_csv_value(cell, static_cast<double>(point.value));
      }
      return;
    case 2: cell = "nan"; return;
    case 3: cell = "inf"; return;
    case 4: cell = "-inf"; return;
    default:  // 1, 5: a status without a value
      return;
  }
}

Status write_csv_row(DeviceCsvMerge& merge, CsvWriter& writer) {
  if (!merge.pending_row) return {};
  format_epoch_ms_into(*merge.pending_row, merge.timestamp);
  merge.record.clear();
  merge.record.emplace_back(merge.timestamp);
  for (std::size_t column = 0; column < merge.cells.size(); ++column) {
    // Cells keep their text from earlier rows, which is what forward fill repeats; present marks
    // those set for this row.
    if (merge.forward_fill || merge.present[column])
      merge.record.emplace_back(merge.cells[column]);
    else
      merge.record.emplace_back();
  }
  if (auto written = writer.write_record(merge.record); !written)
    return Err("Failed to write CSV row: " + written.error());
  std::fill(merge.present.begin(), merge.present.end(), false);
  merge.pending_row.reset();
  ++merge.rows_written;
  return {};
}

// With a watermark, only points before it are merged: at 2000, a point at 1999 is taken and one at
// 2000 waits in its buffer. Points added later must not lie before the watermark, or rows come out
// of order.
Status write_device_trend_csv(DeviceCsvMerge& merge, std::optional<std::int64_t> watermark,
                              CsvWriter& writer, const std::atomic<bool>& cancel,
                              const MergeProgress& progress) {
  const auto earlier = [](const TrendChunkPoint& a, const TrendChunkPoint& b) {
    return a.timestamp_ms < b.timestamp_ms;
  };
  const std::size_t columns = merge.buffers.size();
  std::vector<std::size_t> limits(columns);
  std::uint64_t total = 0;
  for (std::size_t c = 0; c < columns; ++c) {
    auto& buffer = merge.buffers[c];
    // Stable, so that of two points with the same time the one added later is merged later and
    // gives the cell its value.
    std::stable_sort(buffer.begin(), buffer.end(), earlier);
    limits[c] = buffer.size();
    if (watermark) {
      const TrendChunkPoint bound{.timestamp_ms = *watermark};
      limits[c] = static_cast<std::size_t>(
          std::lower_bound(buffer.begin(), buffer.end(), bound, earlier) - buffer.begin());
    }
    total += limits[c];
  }

  // (timestamp, column): the smallest time first, the lower column at equal times.
  using Entry = std::pair<std::int64_t, std::size_t>;
  // Holds at most one entry per column, its next point, which is enough because each buffer is
  // sorted.
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
  std::vector<std::size_t> next(columns, 0);
  for (std::size_t c = 0; c < columns; ++c)
    if (limits[c] > 0) heap.emplace(merge.buffers[c][0].timestamp_ms, c);

  std::uint64_t consumed = 0;
  while (!heap.empty()) {
    const auto [timestamp, column] = heap.top();
    heap.pop();
    if (cancel.load()) return Err(std::string(k_export_canceled));
    const std::int64_t second = floor_to_second_ms(timestamp);
    if (merge.pending_row != second) {
      if (auto written = write_csv_row(merge, writer); !written) return written;
      merge.pending_row = second;
    }
    const auto& point = merge.buffers[column][next[column]];
    merge.present[column] = true;
    // A later point of the same second overwrites the cell: 1200 and 1700 both belong to row 1000,
    // which shows the value from 1700.
    format_cell_value(merge.cells[column], point, merge.decimals[column]);
    if (++next[column] < limits[column])
      heap.emplace(merge.buffers[column][next[column]].timestamp_ms, column);
    ++consumed;
    if (progress) progress(consumed, total);
  }

  // Reached only on success; after an early return the buffers still hold the points already
  // merged.
  for (std::size_t c = 0; c < columns; ++c) {
    auto& buffer = merge.buffers[c];
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(limits[c]));
  }
  merge.buffered -= total;
  return {};
}

}  // namespace corvane::trend
