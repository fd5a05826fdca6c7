/*
 * Runs a worker thread that reads and types CSV records into batches while the consumer takes them
 * through `next()`. The queue, the end flag, the stop flag and the error text are shared under one
 * mutex, and one condition variable carries the signals both ways. The worker waits while
 * `k_batches_ahead` batches are queued, and the consumer waits while none is queued and the worker
 * has not finished. Destroying the reader stops the worker at its next publish.
 */
#include "trend/csv_batches.hpp"

#include "trend/csv_import.hpp"
#include "trend/csv_timestamp.hpp"

namespace corvane::trend {

CsvBatchReader::CsvBatchReader(CsvReader reader, std::vector<std::size_t> data_positions,
                               std::optional<std::string> timestamp_sample)
    : positions_(std::move(data_positions)),
      worker_([this, reader = std::move(reader), sample = std::move(timestamp_sample)]() mutable {
        run(std::move(reader), std::move(sample));
      }) {}

// The flag is set under the mutex so that a worker about to wait cannot miss it. The worker looks
// at it only when it publishes, so the join may last until the current batch is filled.
CsvBatchReader::~CsvBatchReader() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

Result<std::optional<CsvBatch>> CsvBatchReader::next() {
  std::unique_lock lock(mutex_);
  // Queued batches come before the end or the error, even when the worker has already finished.
  changed_.wait(lock, [this] { return !ready_.empty() || finished_; });
  if (!ready_.empty()) {
    CsvBatch batch = std::move(ready_.front());
    ready_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return std::optional<CsvBatch>(std::move(batch));
  }
  if (error_) return Err(*error_);
  return std::optional<CsvBatch>();
}

void CsvBatchReader::run(CsvReader reader, std::optional<std::string> sample) {
  const CsvTimestampParser parser(sample ? std::optional<std::string_view>(*sample) : std::nullopt);
  const std::size_t columns = positions_.size();
  EpochMsTextAppender texts;
  CsvRecord record;
  auto publish = [this](CsvBatch& batch, std::optional<std::string> error) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_.size() < k_batches_ahead || stopping_; });
    if (stopping_) return false;
    // A batch without rows is still handed over when it counted skipped records, or those counts
    // would be lost.
    if (batch.rows > 0 || batch.invalid_timestamps > 0) ready_.push_back(std::move(batch));
    if (error) {
      error_ = std::move(error);
      finished_ = true;
    }
    lock.unlock();
    changed_.notify_all();
    return true;
  };

  for (;;) {
    CsvBatch batch;
    batch.instants.reserve(k_batch_rows);
    batch.text_ends.reserve(k_batch_rows);
    batch.texts.reserve(k_batch_rows * 19);
    batch.values.reserve(k_batch_rows * columns);
    batch.present.reserve(k_batch_rows * columns);
    std::optional<std::string> error;
    bool at_end = false;
    // Only stored rows count towards the limit, so skipped records never fill a batch. A file of
    // exactly 4096 good rows gives one full batch, then an empty one that is not queued.
    while (batch.rows < k_batch_rows) {
      auto more = reader.next(record);
      if (!more) {
        error = std::move(more).error();
        break;
      }
      if (!*more) {
        at_end = true;
        break;
      }
      const auto instant = parser.parse(record.empty() ? std::string_view() : record.field(0));
      if (!instant) {
        if (batch.invalid_timestamps++ == 0) batch.first_invalid_line = record.line();
        continue;
      }
      batch.instants.push_back(*instant);
      texts.append(*instant, batch.texts);
      batch.text_ends.push_back(batch.texts.size());
      for (const std::size_t position : positions_) {
        const auto value = position < record.size() ? type_csv_cell(record.field(position))
                                                    : std::optional<double>();
        // NULL cells hold a 0 as well, so that row r, column c stays at r * columns + c.
        batch.values.push_back(value.value_or(0));
        batch.present.push_back(value ? 1 : 0);
        if (!value) ++batch.nulls;
      }
      ++batch.rows;
    }
    const bool last = error || at_end;
    if (!publish(batch, std::move(error))) return;
    if (last) {
      {
        std::lock_guard lock(mutex_);
        finished_ = true;
      }
      changed_.notify_all();
      return;
    }
  }
}

}  // namespace corvane::trend
