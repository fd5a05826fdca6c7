#pragma once
// The records of a trend CSV file read and typed ahead on a worker thread, in batches, so
// that reading and typing overlap with storing. Each stored row is its instant (epoch
// milliseconds and the UTC text), then one value per data column (none for NULL);
// records whose timestamp cannot be read are only counted.
//
// Batches come in file order. The worker stops at the end of the file, at the first
// record the reader cannot read (reported after the batches before it), or when the
// consumer is dropped; it keeps at most a few batches ahead.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "trend/csv_reader.hpp"

namespace corvane::trend {

struct CsvBatch {
  std::size_t rows = 0;
  std::vector<std::int64_t> instants;   // per row
  std::string texts;                    // per row, "%Y-%m-%d %H:%M:%S" texts one after another
  std::vector<std::size_t> text_ends;   // per row, end offset in `texts`
  std::vector<double> values;           // per row, one per data column
  std::vector<std::uint8_t> present;    // 0 where the value is NULL
  std::int64_t invalid_timestamps = 0;  // records skipped before or among these rows
  // The line the first of those records began on; 0 when there is none.
  std::uint64_t first_invalid_line = 0;
  std::int64_t nulls = 0;

  std::string_view text(std::size_t row) const {
    const std::size_t begin = row == 0 ? 0 : text_ends[row - 1];
    return std::string_view(texts).substr(begin, text_ends[row] - begin);
  }
};

class CsvBatchReader {
 public:
  static constexpr std::size_t k_batch_rows = 4096;
  static constexpr std::size_t k_batches_ahead = 4;

  // `reader` is positioned after the header row; `data_positions` are the CSV column
  // positions of the data columns, in order; `timestamp_sample` chooses the timestamp
  // patterns.
  CsvBatchReader(CsvReader reader, std::vector<std::size_t> data_positions,
                 std::optional<std::string> timestamp_sample);
  CsvBatchReader(const CsvBatchReader&) = delete;
  CsvBatchReader& operator=(const CsvBatchReader&) = delete;
  // Stops the worker and waits for it.
  ~CsvBatchReader();

  // The next batch; none at the end of the file; the reader's error text when a record
  // cannot be read.
  Result<std::optional<CsvBatch>> next();

 private:
  void run(CsvReader reader, std::optional<std::string> sample);

  std::vector<std::size_t> positions_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<CsvBatch> ready_;
  bool finished_ = false;
  bool stopping_ = false;
  std::optional<std::string> error_;
  std::thread worker_;  // last: starts once the members above exist
};

}  // namespace corvane::trend
