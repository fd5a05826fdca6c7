/*
 * Runs a CSV export as a coroutine: it checks the request, asks which source is active, fixes the
 * time window and then awaits a blocking job on the worker pool. A native dataset is written by
 * the native reader itself, while imported CSV data is read through a connection that the worker
 * opens. Both paths carry the cancel flag taken on entry and report through the same events
 * object, which has to stay alive until the awaited job is done.
 */
#include "trend/file_trend_export.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unordered_set>

#include <fmt/format.h>

#include "trend/command_support.hpp"
#include "trend/csv_export_file.hpp"
#include "trend/csv_timestamp.hpp"
#include "trend/duration_text.hpp"
#include "trend/file_data_source.hpp"
#include "trend/native_dataset_reader.hpp"
#include "trend/trend_export.hpp"
#include "trend/trend_progress_events.hpp"
#include "trend/trend_queries.hpp"

namespace corvane::trend {

namespace asio = boost::asio;

namespace {

struct ExportWindow {
  std::string start;
  std::string end;
};

// The window of the stored data, or of the chosen days.
Result<ExportWindow> export_window(TrendLogState& state,
                                   const std::optional<std::unordered_set<std::string>>& days) {
  if (days) {
    // Days are compared as text, which matches calendar order for zero-padded, year-first dates.
    // The days 2024-03-09 and 2024-03-12 give 2024-03-09 00:00:00 to 2024-03-12 23:59:59; the days
    // between them lie inside this window, so the day filter has to travel with the job as well.
    // The set must not be empty, because both iterators are dereferenced.
    const auto [first, last] = std::minmax_element(days->begin(), days->end());
    return ExportWindow{*first + " 00:00:00", *last + " 23:59:59"};
  }
  auto held = state.use_trend_log_store();
  if (!held) return Err(std::move(held).error());
  auto range = query_trend_time_range(held->store());
  if (!range) return Err("Failed to get date range: " + range.error().message);
  if (!*range) return Err(std::string("No local trend data is available to export"));
  return ExportWindow{(*range)->first, (*range)->second};
}

// The window of a native dataset: its chunk times in UTC, or the chosen days.
Result<ExportWindow> native_export_window(
    NativeDatasetReader& reader, const std::string& bundle_id,
    const std::optional<std::unordered_set<std::string>>& days) {
  if (days) {
    const auto [first, last] = std::minmax_element(days->begin(), days->end());
    return ExportWindow{*first + " 00:00:00", *last + " 23:59:59"};
  }
  auto span = reader.time_span(bundle_id);
  if (!span) return Err(span.error());
  if (!*span) return Err(std::string("No native trend data is available to export"));
  // The milliseconds become text here and are parsed back by the caller, so chosen days and stored
  // spans go through the same parser.
  return ExportWindow{format_epoch_ms((*span)->first), format_epoch_ms((*span)->second)};
}

// The whole export of a native dataset, written by the native area on the blocking pool.
asio::awaitable<Result<records::CsvExportResult>> export_native_trend_csv(
    TrendLogState& state, Runtime& runtime, host::Events& events,
    records::FileTrendExportRequest request, std::string bundle_id,
    std::optional<std::unordered_set<std::string>> days, bool forward_fill, CancelFlag cancel) {
  auto reader = native_reader_of(state);
  if (!reader) co_return Err(reader.error());
  auto window = native_export_window(**reader, bundle_id, days);
  if (!window) co_return Err(window.error());
  // A window text that the parser refuses ends the export here, before a job reaches the pool.
  auto start = parse_graph_timestamp(window->start);
  if (!start) co_return Err(start.error());
  auto end = parse_graph_timestamp(window->end);
  if (!end) co_return Err(end.error());

  NativeCsvExport job;
  job.bundle_id = std::move(bundle_id);
  job.labels = request.column_names;
  job.start_ms = *start;
  job.end_ms = *end;
  if (days) job.selected_days.emplace(days->begin(), days->end());
  job.forward_fill = forward_fill;
  job.output_path = request.output_path;
  // Holds `events` by reference and is called from inside the blocking job, so `events` must
  // outlive that job.
  const NativeCsvProgress progress = [&events](const records::TrendProgress& step) {
    emit_trend_progress(events, step.stage, step.completed, step.total);
  };
  // The closure has its own shared pointer to the reader, which keeps the reader alive while the
  // worker runs, whatever happens to the pointer held by the state.
  auto work = [reader = *reader, job = std::move(job), progress, cancel] {
    return reader->export_csv(job, progress, *cancel);
  };
  auto pending =
      on_user_path_pool(runtime, "Native CSV export worker join error: ", std::move(work));
  auto written = co_await std::move(pending);
  if (!written) co_return Err(written.error());
  co_return records::CsvExportResult{true, written->rows_written, written->columns_written,
                                     request.output_path, std::nullopt};
}

// Receives a path instead of the held store, so the state's store need not stay locked while the
// rows are written.
Result<std::uint64_t> file_trend_csv_blocking(const std::filesystem::path& store_path,
                                              TrendCsvExport request) {
  auto reader = open_trend_reader(store_path);
  if (!reader) return Err("Failed to open read connection: " + reader.error().message);
  return export_file_trend_csv_rows(*reader, request);
}

}  // namespace

asio::awaitable<Result<records::CsvExportResult>> export_file_trend_csv(
    TrendLogState& state, Runtime& runtime, host::Events& events,
    records::FileTrendExportRequest request) {
  // Taken before the checks, so that a cancel during planning is seen by the loads below and later
  // by the worker.
  CancelFlag cancel = state.begin_export();
  const auto started = std::chrono::steady_clock::now();
  emit_trend_progress(events, "Planning", 0, 1);
  if (request.column_names.empty())
    co_return Err(std::string("Select at least one data point to export"));
  if (auto usable = check_csv_output_path(request.output_path); !usable)
    co_return Err(usable.error());
  if (cancel->load()) co_return Err(std::string(k_export_canceled));

  const bool forward_fill = request.forward_fill.value_or(true);
  std::optional<std::unordered_set<std::string>> days;
  // An empty list becomes "no filter" here; passed on as an empty set it would leave the window
  // helpers without a first and last day to dereference.
  if (request.selected_dates && !request.selected_dates->empty())
    days.emplace(request.selected_dates->begin(), request.selected_dates->end());

  auto native = require_file_data_source(state);
  if (!native) co_return Err(native.error());
  // No bundle id means CSV data or no data at all. The second case is not refused at this point
  // but further down: by the store, by the missing time range or by a row count of zero.
  if (*native) {
    auto exporting =
        export_native_trend_csv(state, runtime, events, std::move(request), std::move(**native),
                                std::move(days), forward_fill, cancel);
    co_return co_await std::move(exporting);
  }

  auto window = export_window(state, days);
  if (!window) co_return Err(window.error());

  const std::uint64_t columns = request.column_names.size();
  emit_trend_progress(events, "Querying", 0, std::max<std::uint64_t>(columns, 1));
  if (cancel->load()) co_return Err(std::string(k_export_canceled));
  // Just a copy of the path leaves the block below. The lock ends with it, before the coroutine
  // suspends, so it is not held for the length of the export.
  std::filesystem::path store_path;
  {
    auto held = state.lock_trend_log_store();
    if (!held.path) co_return Err(std::string(k_not_initialized));
    store_path = *held.path;
  }

  TrendCsvExport job;
  job.columns = request.column_names;
  job.start = window->start;
  job.end = window->end;
  job.output_path = request.output_path;
  job.date_filter = days;
  job.forward_fill = forward_fill;
  // Cancelling is cooperative: the row writer asks through this callback, which holds its own copy
  // of the flag pointer.
  job.cancel_requested = [cancel] { return cancel->load(); };
  job.on_progress = [&events](std::uint64_t completed, std::uint64_t total) {
    emit_trend_progress(events, "Writing CSV", completed, total);
  };
  // What is awaited stays in named locals: the compiler mishandles temporaries inside a
  // co_await expression.
  auto work = [store_path, job = std::move(job)] {
    return file_trend_csv_blocking(store_path, job);
  };
  auto pending = on_user_path_pool(runtime, "CSV export worker join error: ", std::move(work));
  auto written = co_await std::move(pending);
  if (!written) co_return Err(written.error());

  records::CsvExportResult result;
  result.columns_exported = columns;
  result.output_path = request.output_path;
  // An export without rows is an answer and not an error text. It keeps the column count and path
  // filled in above, and neither the "Complete" event nor the log line goes out.
  if (*written == 0) {
    result.error = "No local trend data matched the selected data points and days";
    co_return result;
  }
  emit_trend_progress(events, "Complete", 1, 1);
  // The total runs from entry, so it includes planning and the wait for a worker. A days_filtered
  // of 0 means that no day filter was set.
  std::printf("%s\n", fmt::format("[TrendLogs] Local CSV export complete: rows={}, columns={}, "
                                  "days_filtered={}, forward_fill={}, output={}, total={}",
                                  *written, columns, days ? days->size() : 0, forward_fill,
                                  request.output_path, elapsed_text(started))
                          .c_str());
  // Standard output is usually buffered when it is not a terminal, so without the flush the line
  // could show up much later.
  std::fflush(stdout);
  result.success = true;
  result.rows_exported = *written;
  co_return result;
}

}  // namespace corvane::trend
