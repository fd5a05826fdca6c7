/*
 * Binds the page's trend-log command names to handlers that read their arguments, reach the trend
 * stores and answer a value or an error text. Imports and clears first wait for the job lock and
 * keep it while a pool worker does the blocking work, so the coroutine is suspended meanwhile. The
 * loaded-data queries first settle which source file mode has: a native dataset goes to the native
 * reader, CSV data to the SQLite store. Imports share one cancel flag on the state, lowered once
 * an import has the job lock and raised by the cancel command without taking that lock.
 */
#include "trend/trend_log_commands.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "records/record.hpp"
#include "trend/command_support.hpp"
#include "trend/csv_file_import.hpp"
#include "trend/csv_timestamp.hpp"
#include "trend/duration_text.hpp"
#include "trend/file_data_source.hpp"
#include "trend/file_trend_export.hpp"
#include "trend/graph_query_workers.hpp"
#include "trend/native_dataset_reader.hpp"
#include "trend/trend_log_state.hpp"
#include "trend/trend_queries.hpp"

namespace corvane::trend {

namespace asio = boost::asio;
using host::CommandCall;
using host::CommandOutcome;

namespace {

// Answered by remove_imported_file when the held database is not the one whose list the page was
// given.
constexpr char k_imported_files_changed[] =
    "The imported files changed: the trend database was replaced and a new one is in use. "
    "Refresh the list and try again.";

// Runs `work` with the writable store held on the file at its path, or answers why not.
template <class F>
auto with_store(TrendLogState& state, F work) -> decltype(work(std::declval<TrendLogStore&>())) {
  // `held` lives until `work` has returned, so `work` gets the store for its whole run. What it
  // answers must own its data, since a reference into the store would outlast the hold.
  auto held = state.use_trend_log_store();
  if (!held) return Err(std::move(held).error());
  return work(held->store());
}

// --- set-up and the imported files ---------------------------------------------------

// True, or what was found unreadable and set aside (one line each) for the page to say.
CommandOutcome init_trend_log_db(CommandCall& call, const DataFolder& data_folder) {
  // The order matters: the databases must be set up before the native check, and the notices are
  // collected last so that they include what this check finds. A failure in either of the first
  // two steps ends the command with an error, leaving earlier notices on the state for a later
  // call.
  auto folder = data_folder();
  if (!folder) return host::command_error("Failed to get app data dir: " + folder.error());
  auto state = state_of(call);
  if (auto ready = init_trend_databases(*state, *folder); !ready) {
    print_line("[TrendLogs] ERROR: " + ready.error());
    return host::command_error(ready.error());
  }
  // Not while a long job may be writing the native datasets: the next set-up looks.
  if (auto job = state->trend_job_lock().try_lock()) {
    // Each notice is printed before it is moved into the state; after the move the local text can
    // no longer be used.
    for (auto& notice : state->check_native_store()) {
      print_line("[TrendLogs] " + notice);
      state->note_set_aside(std::move(notice));
    }
  }
  // Read outside the lock's scope, so notices already on the state are told even when the check
  // was skipped because a job holds the lock.
  const auto notices = state->take_set_aside_notices();
  if (notices.empty()) return host::Value(true);
  std::string told;
  // The line break goes before each notice but the first, because `told` is still empty then:
  // notices "a" and "b" become "a\nb" with no break at the end.
  for (const auto& notice : notices) told += (told.empty() ? "" : "\n") + notice;
  return host::Value(told);
}

// Imports under the job lock: the cancel flag cleared, the source checked, the store
// held by a blocking worker for the whole import.
template <class F>
asio::awaitable<CommandOutcome> csv_import_command(CommandCall& call, F import) {
  auto state = state_of(call);
  auto locking = job_lock(*state);
  // `job` is a local of this coroutine, so the lock is held until the worker awaited at the end
  // has answered. Letting it go earlier would allow another job in while the import still writes.
  auto job = co_await std::move(locking);
  // Lowered only once the job lock is held. Done before the wait, it could wipe out a cancel meant
  // for the import that is still running.
  state->import_cancel()->store(false);
  auto source = resolve_file_data_source(*state);
  if (!source) co_return host::command_error(source.error());
  if (source->source == "native")
    co_return host::command_error("Delete the current native dataset before importing CSV files.");
  // The worker gets its own copies of the state handle and of the import, so nothing it uses
  // refers to this coroutine's locals.
  auto work = [state, import]() -> CommandOutcome { return import(*state); };
  auto pending = on_user_path_pool(call, "CSV import worker join error: ", std::move(work));
  co_return co_await std::move(pending);
}

// Supplies the single-file import that csv_import_command runs on a worker. The path is read from
// the arguments up front and captured by value.
asio::awaitable<CommandOutcome> import_csv_file(CommandCall& call) {
  const std::filesystem::path path(call.args.text("filePath"));
  auto import = [path](TrendLogState& state) -> CommandOutcome {
    const auto& cancel = *state.import_cancel();
    // A cancel that came between the lowering of the flag and the start of the worker ends here,
    // before the store is taken.
    if (cancel.load()) return host::command_error(k_import_canceled);
    return answer(
        with_store(state, [&](TrendLogStore& store) -> Result<records::TrendImportResult> {
          auto imported = import_trend_csv_file(store, path, cancel);
          if (!imported) return Err(imported.error());
          // The import adds a table behind the store's cached list. Without the reload,
          // find_imported_file and other users of that list would not know the new file.
          if (auto reloaded = reload_trend_metadata(store); !reloaded)
            return Err("Failed to reload metadata: " + reloaded.error().message);
          // Folds the write-ahead log back into the database file. Its outcome is not looked at,
          // so a checkpoint that fails does not turn a finished import into an error.
          checkpoint_trend_db(store);
          records::TrendImportResult result{true, imported->rows, imported->data_columns, {}};
          result.skipped_rows = imported->skipped_rows;
          result.first_skipped_line = imported->first_skipped_line;
          return result;
        }));
  };
  auto pending = csv_import_command(call, std::move(import));
  co_return co_await std::move(pending);
}

// One hold on the store spans the whole batch. `at_path` refers to the local `held`, so it may be
// called only while import_csv_batch runs and must not be kept.
asio::awaitable<CommandOutcome> import_csv_files(CommandCall& call) {
  auto paths = call.args.text_list("filePaths");
  auto import = [paths](TrendLogState& state) -> CommandOutcome {
    auto held = state.use_trend_log_store();
    if (!held) return host::command_error(held.error());
    // The file may be changed from outside between two files of the batch.
    const StoreAtPath at_path = [&held] { return held->at_path(); };
    return answer(import_csv_batch(at_path, paths, *state.import_cancel()));
  };
  auto pending = csv_import_command(call, std::move(import));
  co_return co_await std::move(pending);
}

// On the workers, not the blocking pool, which a running import keeps busy.
asio::awaitable<CommandOutcome> cancel_trend_import(CommandCall& call) {
  // Answers true whether or not an import is running. csv_import_command lowers the flag again
  // when the next import begins.
  state_of(call)->import_cancel()->store(true);
  co_return host::Value(true);
}

CommandOutcome get_imported_files(CommandCall& call) {
  auto held = state_of(call)->use_trend_log_store();
  if (!held) return host::command_error(held.error());
  auto files = list_imported_files(held->store());
  if (!files) return host::command_error("Failed to get imported files: " + files.error().message);
  // Marks the held database as the one the page's ids come from, which remove_imported_file asks
  // through listed_here. It is set only after the list was read, so a failed read gives no new
  // permission to remove.
  held->note_listed();
  return answer(Result<std::vector<records::ImportedFileInfo>>(std::move(*files)));
}

CommandOutcome remove_imported_file(CommandCall& call) {
  const std::int64_t id = call.args.integer("fileId");
  auto held = state_of(call)->use_trend_log_store();
  if (!held) return host::command_error(held.error());
  // The id comes from the page's list; in a database opened anew since that list was read
  // (its file changed from outside), the same id may name another import.
  if (!held->listed_here()) return host::command_error(k_imported_files_changed);
  // An id that matches no row is not an error: the deletion then touches nothing and the page
  // still gets true.
  if (auto removed = remove_imported_table(held->store(), id); !removed)
    return host::command_error("Failed to remove imported file: " + removed.error().message);
  return host::Value(true);
}

// --- loaded-data queries --------------------------------------------------------------

// A read of the file-mode source, after the source check: of the native dataset through
// the native area's reader, or of CSV data under the store lock.
template <class T, class Csv, class Native>
CommandOutcome file_mode_read(CommandCall& call, Csv read_csv, Native read_native) {
  // `T` is the answer both readers must produce. The branch not taken is never called, so a native
  // read does not take the trend-log store and a CSV read opens no native reader.
  auto state = state_of(call);
  auto native = require_file_data_source(*state);
  if (!native) return host::command_error(native.error());
  // `native` has two layers: the result tells whether the source check succeeded, and the optional
  // inside holds the native dataset's id, or nothing when the data is CSV.
  if (*native) {
    auto reader = native_reader_of(*state);
    if (!reader) return host::command_error(reader.error());
    return answer(Result<T>(read_native(**reader, **native)));
  }
  return answer(
      with_store(*state, [&](TrendLogStore& store) -> Result<T> { return read_csv(store); }));
}

CommandOutcome get_file_data_source(CommandCall& call) {
  return answer(resolve_file_data_source(*state_of(call)));
}

CommandOutcome get_total_storage_size(CommandCall& call) {
  // The size is asked for by the path of the held store; the device store and the native datasets
  // are not consulted.
  return answer(with_store(*state_of(call), [](TrendLogStore& store) -> Result<std::int64_t> {
    return trend_db_size(store.path());
  }));
}

CommandOutcome get_trend_date_range(CommandCall& call) {
  using Range = std::optional<std::vector<std::string>>;
  const auto csv = [](TrendLogStore& store) -> Result<Range> {
    auto range = query_trend_time_range(store);
    if (!range) return Err("Failed to get date range: " + range.error().message);
    // No range is an answer and not an error: an empty optional is passed on, where a range found
    // gives a two-element list with the first time before the second.
    if (!*range) return Range{};
    return Range{std::vector<std::string>{(*range)->first, (*range)->second}};
  };
  // A native dataset's range is written in UTC from its chunk times.
  const auto native = [](NativeDatasetReader& reader, const std::string& id) -> Result<Range> {
    // The native reader gives epoch milliseconds, so both ends are turned into text here to give
    // the page the same shape as the CSV branch.
    auto span = reader.time_span(id);
    if (!span) return Err(span.error());
    if (!*span) return Range{};
    return Range{std::vector<std::string>{format_epoch_ms((*span)->first),
                                          format_epoch_ms((*span)->second)}};
  };
  return file_mode_read<Range>(call, csv, native);
}

CommandOutcome get_trend_available_dates(CommandCall& call) {
  using Dates = std::vector<std::string>;
  const auto csv = [](TrendLogStore& store) -> Result<Dates> {
    auto dates = list_trend_dates(store);
    // Store errors are objects with a `message`, while commands answer plain text, so each CSV
    // read adds what it was doing and takes the message out. The native reader's errors are passed
    // on as they come.
    if (!dates) return Err("Failed to get available dates: " + dates.error().message);
    return std::move(*dates);
  };
  const auto native = [](NativeDatasetReader& reader, const std::string& id) {
    return reader.dates(id);
  };
  return file_mode_read<Dates>(call, csv, native);
}

CommandOutcome get_trend_columns(CommandCall& call) {
  using Columns = std::vector<records::TrendColumnInfo>;
  const auto csv = [](TrendLogStore& store) -> Result<Columns> {
    auto columns = list_trend_columns(store);
    if (!columns) return Err("Failed to get columns: " + columns.error().message);
    return std::move(*columns);
  };
  const auto native = [](NativeDatasetReader& reader, const std::string& id) {
    return reader.columns(id);
  };
  return file_mode_read<Columns>(call, csv, native);
}

// The gap limit is read only after the source check, so a call on a native dataset is answered
// without looking at maxGapMs.
CommandOutcome get_trend_has_large_gap(CommandCall& call) {
  auto state = state_of(call);
  auto native = require_file_data_source(*state);
  if (!native) return host::command_error(native.error());
  if (*native) return host::Value(false);  // a native dataset is never tested for gaps
  const std::int64_t max_gap = call.args.integer("maxGapMs");
  return answer(with_store(*state, [max_gap](TrendLogStore& store) -> Result<bool> {
    auto gap = has_large_gap(store, max_gap);
    if (!gap) return Err("Failed to check trend data gaps: " + gap.error().message);
    return *gap;
  }));
}

// The graph of a native dataset: the bounds read before the dataset is opened, the query
// itself on the blocking pool.
asio::awaitable<CommandOutcome> query_native_trend_data(CommandCall& call, TrendLogState& state,
                                                        const records::QueryRequest& request,
                                                        std::string bundle_id) {
  // `call`, `state` and `request` are references, valid because query_trend_data awaits this
  // coroutine to its end before its own locals go.
  auto start = parse_graph_timestamp(request.start_time);
  if (!start) co_return host::command_error(start.error());
  auto end = parse_graph_timestamp(request.end_time);
  if (!end) co_return host::command_error(end.error());
  auto reader = native_reader_of(state);
  if (!reader) co_return host::command_error(reader.error());
  NativeGraphRequest graph{std::move(bundle_id), request.column_names, *start, *end,
                           request.max_points};
  // The reader handle is copied and the request moved into the closure, so the worker owns both
  // for as long as the query runs.
  auto work = [reader = *reader, graph = std::move(graph)] { return reader->graph(graph); };
  auto pending = on_blocking_pool(call, "Native trend query worker join error: ", std::move(work));
  auto series = co_await std::move(pending);
  co_return answer(std::move(series));
}

asio::awaitable<CommandOutcome> query_trend_data(CommandCall& call) {
  const auto& request = call.args.record<records::QueryRequest>("request");
  // No columns means no series. This is answered before the source check, so such a call gets an
  // empty list even when there is no usable source.
  if (request.column_names.empty()) co_return host::Value(host::Value::array());
  auto state = state_of(call);
  auto native = require_file_data_source(*state);
  if (!native) co_return host::command_error(native.error());
  if (*native) {
    auto querying = query_native_trend_data(call, *state, request, std::move(**native));
    co_return co_await std::move(querying);
  }
  std::filesystem::path store_path;
  {
    // The lock is held only to copy the path and is released at the end of this block, before the
    // coroutine suspends. The query works from the path, so a long graph does not keep other
    // commands from the store.
    auto held = state->lock_trend_log_store();
    if (!held.path) co_return host::command_error(k_not_initialized);
    store_path = *held.path;
  }
  // Started before the work is queued, so the logged time includes any wait for a free pool
  // thread.
  const auto started = std::chrono::steady_clock::now();
  auto work = [store_path, request] { return graph_query_blocking(store_path, request); };
  auto pending = on_blocking_pool(call, "Trend query worker join error: ", std::move(work));
  auto series = co_await std::move(pending);
  if (!series) co_return host::command_error(series.error());
  // Summed over the returned series for the log line only: three columns of 500 points each are
  // logged as 1500.
  std::size_t points = 0;
  for (const auto& one : *series) points += one.data.size();
  print_line(
      fmt::format("[TrendLogs] Query complete: columns={}, points={}, max_points={}, total={}",
                  request.column_names.size(), points, max_points_text(request.max_points),
                  elapsed_text(started)));
  co_return records::to_value(*series);
}

// --- export and clearing ----------------------------------------------------------------

asio::awaitable<CommandOutcome> export_file_trend_csv_command(CommandCall& call) {
  auto state = state_of(call);
  auto request = call.args.take_record<records::FileTrendExportRequest>("request");
  auto pending = export_file_trend_csv(*state, call.context.runtime(), call.context.events(),
                                       std::move(request));
  auto result = co_await std::move(pending);
  co_return answer(std::move(result));
}

asio::awaitable<CommandOutcome> cancel_trend_export(CommandCall& call) {
  // Answers true whether or not an export is running.
  state_of(call)->cancel_exports();
  co_return host::Value(true);
}

// Empties the trend-log database; a connection SQLite no longer serves is replaced by a
// fresh one on the same file.
Status clear_trend_log_store(TrendLogState& state) {
  // The hold is kept through the clear and a possible reopening, so no other holder comes between
  // the failure and the replacement.
  auto held = state.use_trend_log_store();
  if (!held) return Err(std::move(held).error());
  // A copy, because the store that owns the path may be replaced below.
  const std::filesystem::path path = held->store().path();
  auto cleared = clear_trend_db(held->store());
  if (cleared) return {};
  const std::string& error = cleared.error().message;
  // Only errors that is_storage_reset_error recognises lead to reopening. Other errors are
  // answered as they are, and the store keeps its connection.
  if (!is_storage_reset_error(error)) return Err("Failed to clear data: " + error);
  print_line("[TrendLogs] clear_trend_data hit recoverable error (" + error +
             "). Reinitializing storage.");
  auto reopened = open_trend_db(path);
  if (!reopened)
    return Err("Failed to recover database after clear error: " + reopened.error().message);
  // Assigned in place, so the next holder meets the new connection with its table list already
  // loaded by open_trend_db. If the reopening failed, the old store is still there.
  held->store() = std::move(*reopened);
  return {};
}

// Empties the device store first and the trend-log database second, under one job lock. If the
// first step fails the command stops, leaving the trend-log database untouched.
asio::awaitable<CommandOutcome> clear_trend_data(CommandCall& call) {
  auto state = state_of(call);
  auto locking = job_lock(*state);
  auto job = co_await std::move(locking);
  // Without a device store path this step is skipped, which is not an error.
  if (auto device = device_trend_store_path(*state)) {
    auto work = [store = *device] {
      auto done = reset_device_trend_store(store);
      if (!done) return Status(Err("Failed to clear device store: " + done.error()));
      return Status{};
    };
    auto pending =
        on_blocking_pool(call, "Device store reset worker join error: ", std::move(work));
    auto reset = co_await std::move(pending);
    if (!reset) co_return host::command_error(reset.error());
  }
  auto work = [state] { return clear_trend_log_store(*state); };
  auto pending = on_blocking_pool(call, "Trend store clear worker join error: ", std::move(work));
  auto cleared = co_await std::move(pending);
  if (!cleared) co_return host::command_error(cleared.error());
  co_return host::Value(true);
}

// A clear names the unit whose data the page no longer shows: a store that holds any of
// its chunks is emptied whole (the rollup is not kept per device); one that holds only
// another unit's is left to that unit's graphs. The next import claims the store anyway.
Status clear_device_data(const DeviceTrendStore& store, const std::string& device_id) {
  // Chunks are looked up by the key made from the id, not by the id itself. A failed lookup ends
  // the clear, so the store is never emptied without knowing whose chunks it holds.
  auto mine = device_chunks_exist(store, device_store_key(device_id));
  if (!mine) return Err("Failed to clear device store: " + mine.error());
  if (!*mine) return {};
  if (auto done = reset_device_trend_store(store); !done)
    return Err("Failed to clear device store: " + done.error());
  return {};
}

asio::awaitable<CommandOutcome> clear_device_trend_data(CommandCall& call) {
  auto state = state_of(call);
  const std::string device_id = call.args.text("deviceId");
  auto locking = job_lock(*state);
  // Held over both the lookup and the reset in clear_device_data, so another job using this lock
  // cannot add chunks between the two.
  auto job = co_await std::move(locking);
  if (auto device = device_trend_store_path(*state)) {
    auto work = [store = *device, device_id] { return clear_device_data(store, device_id); };
    auto pending =
        on_blocking_pool(call, "Device store reset worker join error: ", std::move(work));
    auto cleared = co_await std::move(pending);
    if (!cleared) co_return host::command_error(cleared.error());
  }
  // Reached also when there is no device store or it holds nothing of this unit; the command then
  // still answers true.
  print_line("[TrendLogs] Device data cleared: device_id=" + device_id);
  co_return host::Value(true);
}

}  // namespace

// Handlers that return an outcome directly go through add_blocking, coroutines through add_task.
// The names are what callers use, so renaming one breaks them. `data_folder` is captured by copy
// because the handler runs long after this function has returned.
void register_trend_log_commands(host::CommandRegistry& registry, DataFolder data_folder) {
  registry.add_blocking("init_trend_log_db", [data_folder](CommandCall& call) {
    return init_trend_log_db(call, data_folder);
  });
  registry.add_task("import_csv_file", import_csv_file);
  registry.add_task("import_csv_files", import_csv_files);
  registry.add_task("cancel_trend_import", cancel_trend_import);
  registry.add_blocking("get_imported_files", get_imported_files);
  registry.add_blocking("remove_imported_file", remove_imported_file);
  registry.add_blocking("get_file_data_source", get_file_data_source);
  registry.add_blocking("get_total_storage_size", get_total_storage_size);
  registry.add_blocking("get_trend_available_dates", get_trend_available_dates);
  registry.add_blocking("get_trend_date_range", get_trend_date_range);
  registry.add_blocking("get_trend_columns", get_trend_columns);
  registry.add_blocking("get_trend_has_large_gap", get_trend_has_large_gap);
  registry.add_task("query_trend_data", query_trend_data);
  registry.add_task("export_file_trend_csv", export_file_trend_csv_command);
  registry.add_task("cancel_trend_export", cancel_trend_export);
  registry.add_task("clear_trend_data", clear_trend_data);
  registry.add_task("clear_device_trend_data", clear_device_trend_data);
}

}  // namespace corvane::trend
