/*
 * Exports the trend data of a device to CSV directly from its trend server. The plan of chunks is
 * filtered by day, mapped to columns and sorted by start time; a pool then downloads and decodes
 * several chunks at once but hands them over in that sorted order. The export coroutine feeds them
 * to the merge, which writes finished rows to a temporary file whenever too many points are
 * buffered. This rests on the chunk order, because the start of the next chunk marks how far rows
 * are complete. The file is published after the last row; a cancel or an error before that ends
 * the export with the user's file untouched.
 */
#include "trend/device_trend_export.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/async_semaphore.hpp"
#include "core/channel.hpp"
#include "core/task.hpp"
#include "trend/chunk_decoder.hpp"
#include "trend/command_support.hpp"
#include "trend/csv_export_file.hpp"
#include "trend/device_csv_merge.hpp"
#include "trend/duration_text.hpp"
#include "trend/file_trend_export.hpp"
#include "trend/trend_chunk_pipeline.hpp"
#include "trend/trend_export.hpp"
#include "trend/trend_progress_events.hpp"

namespace corvane::trend {

namespace asio = boost::asio;

namespace {

constexpr char k_no_chunks[] = "No trend data matched the selected data points and days";
constexpr std::size_t k_chunks_in_flight = 24;
// Buffered points, over all columns, at which rows are written out between two chunks.
constexpr std::uint64_t k_flush_points = 2'000'000;

// The CSV columns of the kept chunks: one per display name, in order of first appearance.
struct ExportColumns {
  // `labels` and `decimals` run in parallel, one entry per column.
  std::vector<std::string> labels;
  std::vector<std::optional<std::uint8_t>> decimals;
  // Several topic ids can lead to the same column, as topics with equal labels share one.
  std::unordered_map<std::uint16_t, std::size_t> topic_column;
};

// Trims whitespace at both ends, so names that differ in nothing else share a column. A blank name
// is replaced by the id, as in "Topic 17".
std::string column_label(const records::SyncChunk& chunk) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const std::string_view name = chunk.name;
  const auto first = name.find_first_not_of(space);
  if (first == std::string_view::npos) return "Topic " + std::to_string(chunk.topic_id);
  return std::string(name.substr(first, name.find_last_not_of(space) - first + 1));
}

ExportColumns build_columns(const std::vector<records::SyncChunk>& chunks) {
  ExportColumns columns;
  std::unordered_map<std::string, std::size_t> by_label;
  for (const auto& chunk : chunks) {
    auto label = column_label(chunk);
    // The size before insertion is the index the new column will get. Labels A, B, A give the
    // columns 0 and 1, and the third chunk finds column 0 again.
    auto [at, added] = by_label.try_emplace(label, columns.labels.size());
    if (added) {
      columns.labels.push_back(std::move(label));
      columns.decimals.push_back(chunk.decimals);
    } else if (!columns.decimals[at->second]) {
      // The first chunk of a label that states its decimals decides for the column; later ones do
      // not change it.
      columns.decimals[at->second] = chunk.decimals;
    }
    columns.topic_column[chunk.topic_id] = at->second;  // the last mapping wins
  }
  return columns;
}

// One less than the hardware threads, but at least 1: 8 threads give 7 permits, 1 gives 1. The
// library reports 0 when it does not know the number, and that gives 1 as well.
std::size_t decode_permits() {
  const unsigned parallelism = std::thread::hardware_concurrency();
  if (parallelism == 0) return 1;
  return std::max<std::size_t>(parallelism - 1, 1);
}

struct ChunkPoints {
  std::size_t column = 0;
  std::vector<TrendChunkPoint> points;
};
using ChunkOutput = Result<ChunkPoints>;

// What every chunk task of one export shares; kept alive by the tasks themselves.
struct ExportChunkJob {
  std::shared_ptr<TrendChunkSource> source;
  CancelFlag cancel;
  // Bounds the decodes that run at once; downloads are bounded by the pool's count of tasks.
  std::shared_ptr<AsyncSemaphore> limiter;
  // Not owned, so the runtime has to outlive the chunk tasks.
  Runtime* runtime = nullptr;
  std::optional<std::int64_t> start_ms;
  std::optional<std::int64_t> end_ms;
};

// The points of one chunk inside the window, both bounds included, in file order.
Result<std::vector<TrendChunkPoint>> decode_chunk_points(const std::string& path,
                                                         const std::vector<std::uint8_t>& bytes,
                                                         std::optional<std::int64_t> start_ms,
                                                         std::optional<std::int64_t> end_ms) {
  auto chunk = decode_qdrm_chunk(path, bytes);
  if (!chunk)
    return Err(fmt::format("Failed to decode trend data file {}: {}", path, chunk.error().message));
  // A bound that is absent leaves its side open. Chunks can reach beyond the window, so this is
  // where the exact limits are applied.
  std::erase_if(chunk->points, [&](const TrendChunkPoint& point) {
    return (start_ms && point.timestamp_ms < *start_ms) || (end_ms && point.timestamp_ms > *end_ms);
  });
  return std::move(chunk->points);
}

// Downloads one chunk, then decodes it on the blocking pool. The cancel flag is read before and
// after the download, so a canceled export starts no further download and no decode of data that
// arrives late.
asio::awaitable<ChunkOutput> chunk_points(std::shared_ptr<ExportChunkJob> job,
                                          records::SyncChunk chunk, std::size_t column) {
  if (job->cancel->load()) co_return Err(std::string(k_export_canceled));
  if (auto safe = check_chunk_path(std::string_view(chunk.relative_path)); !safe)
    co_return Err(safe.error());
  auto downloading = job->source->download(chunk.relative_path);
  auto bytes = co_await std::move(downloading);
  if (!bytes) co_return Err(bytes.error());
  if (job->cancel->load()) co_return Err(std::string(k_export_canceled));
  // Acquired after the download, so a slow transfer does not occupy a decode permit.
  auto acquiring = job->limiter->acquire();
  auto permit = co_await std::move(acquiring);
  // The permit moves into the worker and is released as soon as decoding ends, without waiting for
  // this coroutine to resume.
  auto work = [permit = std::move(permit), path = chunk.relative_path, data = std::move(*bytes),
               start = job->start_ms, end = job->end_ms]() mutable {
    auto points = decode_chunk_points(path, data, start, end);
    permit.release();
    return points;
  };
  auto decoding =
      on_blocking_pool(*job->runtime, "Chunk decode worker join error: ", std::move(work));
  auto points = co_await std::move(decoding);
  if (!points) co_return Err(points.error());
  co_return ChunkPoints{column, std::move(*points)};
}

// The chunk tasks of one export: started in order, at most 24 not yet taken, their
// outputs taken strictly in order. Tasks still running when it goes are aborted.
class ChunkDecodePool {
 public:
  // Starts the first tasks at once. `chunks` and `topic_column` are held by reference and read
  // again whenever a task starts, so both must outlive the pool, and the chunks must have their
  // final order before it is built.
  ChunkDecodePool(std::shared_ptr<ExportChunkJob> job,
                  const std::vector<records::SyncChunk>& chunks,
                  const std::unordered_map<std::uint16_t, std::size_t>& topic_column)
      : job_(std::move(job)), chunks_(chunks), topic_column_(topic_column) {
    while (started_ < chunks_.size() && running_.size() < k_chunks_in_flight) start_next();
  }
  ChunkDecodePool(const ChunkDecodePool&) = delete;
  ChunkDecodePool& operator=(const ChunkDecodePool&) = delete;
  ~ChunkDecodePool() {
    // Reached with tasks left when the export returns early, on a cancel or an error.
    for (auto& running : running_) running.task.abort();
  }

  // The next chunk's output; call once per chunk.
  asio::awaitable<ChunkOutput> next() {
    // Takes the oldest task, which is what keeps the outputs in chunk order even if a later one
    // finishes first. Its replacement starts before the wait, so the other downloads go on while
    // this one is outstanding. Calling it with nothing queued is not allowed.
    Running front = std::move(running_.front());
    running_.pop_front();
    if (started_ < chunks_.size()) start_next();
    auto receiving = front.output->receive();
    auto output = co_await std::move(receiving);
    if (!output) co_return Err("Chunk decode worker join error: " + output.error());
    co_return std::move(*output);
  }

 private:
  struct Running {
    std::shared_ptr<Channel<ChunkOutput>> output;
    Task<void> task;
  };

  void start_next() {
    const auto& chunk = chunks_[started_++];
    // Room for one output is enough, as each task sends a single time.
    auto output = std::make_shared<Channel<ChunkOutput>>(1);
    // `build_columns` mapped the topic of each of these chunks, so the lookup finds an entry.
    const std::size_t column = topic_column_.at(chunk.topic_id);
    auto task = spawn(job_->runtime->executor(),
                      [job = job_, chunk, column, output]() -> asio::awaitable<void> {
                        auto working = chunk_points(job, chunk, column);
                        auto done = co_await std::move(working);
                        (void)output->try_send(std::move(done));
                      });
    running_.push_back(Running{std::move(output), std::move(task)});
  }

  std::shared_ptr<ExportChunkJob> job_;
  const std::vector<records::SyncChunk>& chunks_;
  const std::unordered_map<std::uint16_t, std::size_t>& topic_column_;
  std::size_t started_ = 0;
  std::deque<Running> running_;
};

// Where the rows go: the file and the merge state of one export. An export that ends
// early removes its temporary file and leaves the user's file as it was.
struct RowSink {
  // Held through a shared pointer that the writer closures copy, so file and merge stay alive for
  // as long as a worker uses them.
  RowSink(CsvExportFile output, DeviceCsvMerge state)
      : file(std::move(output)), merge(std::move(state)) {}
  RowSink(const RowSink&) = delete;
  RowSink& operator=(const RowSink&) = delete;

  CsvExportFile file;
  DeviceCsvMerge merge;
};

}  // namespace

asio::awaitable<Result<records::CsvExportResult>> export_device_trend_csv(
    TrendLogState& state, Runtime& runtime, host::Events& events,
    TrendChunkSourceOpener open_source, records::DeviceTrendExportRequest request) {
  using Answer = Result<records::CsvExportResult>;
  const CancelFlag cancel = state.begin_export();
  const auto started = std::chrono::steady_clock::now();
  emit_trend_progress(events, "Planning", 0, 1);
  if (request.topics.empty()) co_return Answer(Err("Select at least one data point to export"));
  if (auto usable = check_csv_output_path(request.output_path); !usable)
    co_return Answer(Err(usable.error()));
  const bool forward_fill = request.forward_fill.value_or(true);
  if (cancel->load()) co_return Answer(Err(std::string(k_export_canceled)));
  // Without selected dates, or with an empty list, this stays unset and chunks of any day are
  // kept.
  std::optional<std::unordered_set<std::string>> days;
  if (request.selected_dates && !request.selected_dates->empty())
    days.emplace(request.selected_dates->begin(), request.selected_dates->end());

  if (!open_source) co_return Answer(Err(std::string(k_trend_server_missing)));
  auto opening = open_source(request.device_id, request.ip_address);
  auto source = co_await std::move(opening);
  if (!source) co_return Answer(Err(source.error()));
  if (cancel->load()) co_return Answer(Err(std::string(k_export_canceled)));
  auto planning =
      (*source)->sync_plan(request.start_epoch_ms, request.end_epoch_ms, request.topics);
  auto plan = co_await std::move(planning);
  if (!plan) co_return Answer(Err(plan.error()));

  std::vector<records::SyncChunk> chunks;
  for (auto& chunk : *plan)
    if (!days || days->contains(chunk.date)) chunks.push_back(std::move(chunk));
  const std::uint64_t total = chunks.size();
  // Having nothing to export is a normal result with a message, not an error, and it is returned
  // before a file is created.
  if (total == 0)
    co_return records::CsvExportResult{false, 0, 0, request.output_path, std::string(k_no_chunks)};

  // Built before the sort below, so the columns follow the order of the server's plan and not the
  // start times.
  const ExportColumns columns = build_columns(chunks);
  auto file = create_trend_export_file(request.output_path, columns.labels);
  if (!file) co_return Answer(Err(file.error()));
  // The watermark further down needs ascending starts. Chunks with equal start and end keep their
  // plan order.
  std::stable_sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) {
    if (a.start_epoch_ms != b.start_epoch_ms) return a.start_epoch_ms < b.start_epoch_ms;
    return a.end_epoch_ms < b.end_epoch_ms;
  });

  emit_trend_progress(events, "Downloading", 0, total);
  std::optional<std::uint8_t> percent = 0;
  auto sink =
      std::make_shared<RowSink>(std::move(*file), DeviceCsvMerge(columns.decimals, forward_fill));
  auto job = std::make_shared<ExportChunkJob>(
      ExportChunkJob{*source, cancel, std::make_shared<AsyncSemaphore>(decode_permits()), &runtime,
                     request.start_epoch_ms, request.end_epoch_ms});
  // Declared after `chunks` and `columns`, and so destroyed before them, as its references
  // require.
  ChunkDecodePool pool(job, chunks, columns.topic_column);
  for (std::uint64_t done = 0; done < total;) {
    auto taking = pool.next();
    auto output = co_await std::move(taking);
    // Looked at before the output's own error, so a canceled export reports the cancel whatever
    // its tasks ran into.
    if (cancel->load()) co_return Answer(Err(std::string(k_export_canceled)));
    if (!output) co_return Answer(Err(output.error()));
    add_chunk_points(sink->merge, output->column, output->points);
    ++done;
    if (percent_if_changed(percent, done, total))
      emit_trend_progress(events, "Downloading", done, total);
    // `done` already counts the chunk just added, so `chunks[done]` is the next one. With starts
    // at 0, 60000 and 120000, a flush after the first chunk writes points before 60000 and keeps
    // later ones buffered. After the last chunk there is no next start, and the final write takes
    // the rest.
    if (sink->merge.buffered >= k_flush_points && done < total) {
      // Every chunk still to come starts at or after this one's start.
      auto work = [sink, cancel, watermark = chunks[done].start_epoch_ms] {
        return write_device_trend_csv(sink->merge, watermark, sink->file.writer(), *cancel, {});
      };
      auto writing = on_user_path_pool(runtime, "CSV writer join error: ", std::move(work));
      // The loop waits for the write before it adds more points, so the merge is used by one
      // thread at a time.
      auto written = co_await std::move(writing);
      if (!written) co_return Answer(Err(written.error()));
    }
  }

  // Counts what is still buffered, so after earlier flushes this phase covers the remainder alone.
  // The event's total is at least 1 even if nothing is left.
  const std::uint64_t to_write = sink->merge.buffered;
  emit_trend_progress(events, "Writing CSV", 0, std::max<std::uint64_t>(to_write, 1));
  auto work = [sink, cancel, &events]() -> Status {
    std::optional<std::uint8_t> reported = 0;
    auto progress = [&](std::uint64_t consumed, std::uint64_t all) {
      if (percent_if_changed(reported, consumed, all))
        emit_trend_progress(events, "Writing CSV", consumed, all);
    };
    CsvWriter& writer = sink->file.writer();
    if (auto written = write_device_trend_csv(sink->merge, std::nullopt, writer, *cancel, progress);
        !written)
      return written;
    // The merge holds back the row of its last second in case more points join it. Nothing follows
    // now, so it is written here, and it has to be before the file is published.
    if (auto last = write_csv_row(sink->merge, writer); !last) return last;
    return sink->file.publish(cancel.get());
  };
  auto writing = on_user_path_pool(runtime, "CSV writer join error: ", std::move(work));
  auto written = co_await std::move(writing);
  if (!written) co_return Answer(Err(written.error()));

  emit_trend_progress(events, "Complete", 1, 1);
  // Includes the rows of the earlier flushes, as all of them went through the same merge.
  const std::uint64_t rows = sink->merge.rows_written;
  print_line(fmt::format(
      "[TrendLogs] CSV export complete: chunks={}, rows={}, columns={}, forward_fill={}, "
      "output={}, total={}",
      total, rows, columns.labels.size(), forward_fill, request.output_path,
      elapsed_text(started)));
  co_return records::CsvExportResult{true, rows, columns.labels.size(), request.output_path, {}};
}

}  // namespace corvane::trend
