/*
 * Registers the command that copies a unit's trend data from its trend server into the device
 * trend store. One coroutine carries the request through: it obtains a server target, takes the
 * trend job lock, fetches the sync plan, prepares the store and reads its chunk cache, downloads
 * the planned chunks, then imports the decoded ones. Store work goes through a helper that runs it
 * on the runtime's blocking workers, and progress events mark the stages. The store must be
 * claimed for the device before its cache is read, because claiming can empty it.
 */
#include "trend/device_trend_import.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <limits>

#include "core/clock.hpp"
#include "records/record.hpp"
#include "records/trend/command_results.hpp"
#include "records/trend/trend_requests.hpp"
#include "trend/duration_text.hpp"
#include "trend/trend_chunk_pipeline.hpp"
#include "trend/trend_log_state.hpp"
#include "trend/trend_progress_events.hpp"
#include "trend/trend_server_access.hpp"
#include "trend_server/trend_server_requests.hpp"

namespace corvane::trend {

namespace asio = boost::asio;
using host::CommandCall;
using host::CommandOutcome;

namespace {

constexpr char k_download_folder_name[] = "trend_server_downloads";

CommandOutcome import_answer(const records::TrendImportResult& result) {
  return records::to_value(result);
}

// A blocking step; a worker that throws is answered with the join text.
template <class F>
asio::awaitable<std::invoke_result_t<F>> blocking_step(CommandCall& call, F work) {
  auto pending = call.context.runtime().run_blocking(std::move(work));
  // The result waits in an optional, so a throwing worker leaves it empty and is answered after
  // the handler. F must return a type that can be built from Err, since a thrown exception becomes
  // an ordinary error value here.
  std::optional<std::invoke_result_t<F>> done;
  std::string failed;
  try {
    done.emplace(co_await std::move(pending));
  } catch (const std::exception& e) {
    failed = e.what();
  }
  if (!done) co_return Err("Device import worker join error: " + failed);
  co_return std::move(*done);
}

asio::awaitable<CommandOutcome> import_device_trend_selection(CommandCall& call,
                                                              DataFolder data_folder) {
  auto state = call.context.state().find<TrendLogState>();
  if (!state) throw std::logic_error("the trend-log state is not managed");
  const auto& request = call.args.record<records::DeviceTrendRequest>("request");
  // Read once, before waiting for the job lock, so a requested end lying in the future is cut back
  // to the time the command began. An end one hour ahead becomes now; an absent end stays absent
  // and leaves the plan open-ended.
  const std::int64_t now = default_clock().epoch_millis();
  auto minting = mint_trend_target(call.context, request.ip_address);
  auto target = co_await std::move(minting);
  if (!target) co_return host::command_error(std::move(target).error());
  auto end = request.end_epoch_ms;
  if (end && *end > now) end = now;

  // Held in the coroutine frame until the command answers, so the claim, the cache read and the
  // final write run without another holder of this lock in between. A failed target is answered
  // above without queueing for it.
  auto locking = state->trend_job_lock().lock();
  auto job_lock = co_await std::move(locking);
  const auto started = std::chrono::steady_clock::now();
  auto& events = call.context.events();
  emit_trend_import_progress(events, "Planning", 0, 1);

  auto client = build_trend_client(call.context, *target);
  if (!client) co_return host::command_error(std::move(client).error());
  auto planning =
      trend_server::fetch_sync_plan(*client, request.start_epoch_ms, end, request.topics, false);
  auto plan = co_await std::move(planning);
  if (!plan) co_return host::command_error(std::move(plan).error());
  const auto& chunks = plan->chunks;
  // An empty plan is a normal answer with success false, not a command error. Returning here also
  // leaves the store untouched and guarantees that the span computed below has at least one chunk
  // behind it.
  if (chunks.empty()) {
    co_return import_answer({false, 0, 0, "No trend chunks matched the selected filters"});
  }

  auto folder = data_folder();
  if (!folder) co_return host::command_error("Failed to get app data dir: " + folder.error());
  const auto download_folder = *folder / k_download_folder_name;
  std::error_code ec;
  std::filesystem::create_directories(download_folder, ec);
  if (ec) {
    co_return host::command_error("Failed to create trend-server download directory: " +
                                  ec.message());
  }
  auto topics = plan_topic_names(chunks);
  const std::string device_key = device_store_key(request.device_id);
  auto store = device_trend_store_path(*state);
  if (!store) co_return host::command_error(std::move(store).error());

  // Starting from the opposite extremes lets the first chunk set both bounds. Chunks covering 1000
  // to 5000 and 4000 to 9000 give a span of 1000 to 9000, which is passed on with the cache read.
  std::int64_t span_start = std::numeric_limits<std::int64_t>::max();
  std::int64_t span_end = std::numeric_limits<std::int64_t>::min();
  for (const auto& chunk : chunks) {
    span_start = std::min(span_start, chunk.start_epoch_ms);
    span_end = std::max(span_end, chunk.end_epoch_ms);
  }
  auto reading = blocking_step(
      call, [store = *store, device_key, span_start, span_end]() -> Result<ChunkCacheRead> {
        // Claim first: a reset after the read would leave cache entries for chunks the store no
        // longer holds.
        if (auto claimed = claim_device_store(store, device_key); !claimed)
          return Err(claimed.error());
        return chunk_cache_blocking(store, device_key, std::pair{span_start, span_end});
      });
  auto cached = co_await std::move(reading);
  if (!cached) co_return host::command_error(std::move(cached).error());

  // The topic names are copied rather than moved, as the topics object is still needed for the
  // column count at the end.
  ChunkJob job{std::move(*client), download_folder, std::move(*cached), topics.names, device_key};
  auto downloading = download_plan_chunks(call.context, chunks, job);
  auto outcomes = co_await std::move(downloading);
  // One failed chunk ends the import with the first failure's text, before the import step gets
  // any chunk of this run. The claim may already have emptied the store by then.
  if (!outcomes.failures.empty()) co_return host::command_error(outcomes.failures.front());
  std::size_t skipped = 0;
  std::vector<DecodedDeviceChunk> fetched;
  for (auto& outcome : outcomes.by_position) {
    if (std::holds_alternative<ChunkSkipped>(outcome)) ++skipped;
    if (auto* chunk = std::get_if<DecodedDeviceChunk>(&outcome))
      fetched.push_back(std::move(*chunk));
  }
  const auto total = chunks.size();
  emit_trend_import_progress(events, "Downloading", total, total);
  emit_trend_import_progress(events, "Importing", 0, 1);
  const auto bucket_ms = job.cached.bucket_ms;
  auto importing =
      blocking_step(call, [store = *store, bucket_ms, fetched = std::move(fetched)]() mutable {
        return chunk_import_blocking(store, bucket_ms, std::move(fetched));
      });
  auto rows = co_await std::move(importing);
  if (!rows) co_return host::command_error(std::move(rows).error());
  const auto columns = topics.columns.size();
  // Zero rows count as failure only when no chunk was skipped. With three chunks planned and all
  // three skipped, the answer is success with 0 rows.
  if (*rows == 0 && skipped == 0) {
    co_return import_answer(
        {false, 0, columns, "Downloaded chunks did not contain any good numeric values"});
  }
  emit_trend_import_progress(events, "Complete", 1, 1);
  std::printf(
      "[TrendLogs] Device import complete: chunks=%zu, skipped_chunks=%zu, rows=%llu, "
      "columns=%zu, total=%s\n",
      total, skipped, static_cast<unsigned long long>(*rows), columns,
      elapsed_text(started).c_str());
  std::fflush(stdout);
  co_return import_answer({true, *rows, columns, std::nullopt});
}

}  // namespace

void register_device_trend_import_commands(host::CommandRegistry& registry,
                                           DataFolder data_folder) {
  // Not a coroutine itself: the awaitable owns its own copy of the folder lookup.
  registry.add_task("import_device_trend_selection", [data_folder](CommandCall& call) {
    // The folder lookup is copied into the coroutine, but the call is passed by reference and has
    // to outlive the returned awaitable.
    return import_device_trend_selection(call, data_folder);
  });
}

}  // namespace corvane::trend
