/*
 * Turns the chunks of a server's plan into saved files and per-bucket rollups, several at a time.
 * download_plan_chunks starts a few workers on one strand; each claims the next index and runs
 * one_chunk, which skips a chunk with a matching fingerprint or else checks its path, downloads it
 * and hands saving and decoding to a blocking thread. The workers share one run state without a
 * lock, because they touch it on that strand alone. A failed chunk becomes a text among the
 * outcomes, so the rest of the plan still runs.
 */
#include "trend/trend_chunk_pipeline.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "records/text_trim.hpp"
#include "trend/chunk_decoder.hpp"
#include "trend/trend_progress_events.hpp"
#include "trend_server/trend_server_requests.hpp"

namespace corvane::trend {

namespace asio = boost::asio;

namespace {

// Whether the plan's fingerprint says the stored chunk is the same.
bool unchanged(const records::SyncChunk& chunk, const ChunkFingerprint& stored) {
  // The hashes decide alone when both sides have one, whatever the sizes say. Otherwise equal
  // sizes are enough, and a chunk without a size counts as changed.
  if (chunk.sha256 && stored.sha256) return *chunk.sha256 == *stored.sha256;
  return chunk.size_bytes && static_cast<std::int64_t>(*chunk.size_bytes) == stored.size_bytes;
}

// State of one run, shared by its workers. The three pointers own nothing: the chunks, the job and
// the context must outlive the awaited run.
struct SharedRun {
  const std::vector<records::SyncChunk>* chunks = nullptr;
  const ChunkJob* job = nullptr;
  host::AreaContext* context = nullptr;
  std::size_t next = 0;
  PlanOutcomes outcomes;
};

asio::awaitable<ChunkOutcome> one_chunk(SharedRun& run, std::size_t index) {
  const auto& chunk = (*run.chunks)[index];
  const auto& job = *run.job;
  auto& events = run.context->events();
  const auto total = run.chunks->size();
  if (!job.cached.cache.empty()) {
    auto hit = job.cached.cache.find(chunk.relative_path);
    if (hit != job.cached.cache.end() && unchanged(chunk, hit->second)) {
      emit_trend_import_progress(events, "Downloading", index + 1, total);
      co_return ChunkSkipped{};
    }
  }
  emit_trend_import_progress(events, "Downloading", index, total);
  // Checked before the request, so an unsafe path is never even asked for.
  auto relative = check_chunk_path(chunk.relative_path);
  // A returned text becomes the failure alternative of ChunkOutcome, so the worker records it and
  // goes on with the next chunk.
  if (!relative) co_return std::move(relative).error();
  auto downloading = trend_server::download_trend_chunk(job.client, chunk.relative_path);
  auto bytes = co_await std::move(downloading);
  if (!bytes) co_return std::move(bytes).error();
  const auto local_path = job.download_folder / *relative;
  // Taken now, because the bytes are moved into the closure below.
  const auto downloaded = static_cast<std::int64_t>(bytes->size());
  auto names = job.topic_names;
  const auto bucket_ms = job.cached.bucket_ms;
  // The closure holds its own copies of the path, names and bytes, so the blocking thread does not
  // depend on this coroutine's frame.
  auto decode = [local_path, data = std::move(*bytes), path = chunk.relative_path,
                 names = std::move(names), bucket_ms]() {
    return chunk_fetch_decode_blocking(local_path, data, path, names, bucket_ms);
  };
  auto pending = run.context->runtime().run_blocking(std::move(decode));
  // Stays empty when the task throws, which keeps an exception apart from an error that the decode
  // returned.
  std::optional<Result<std::pair<std::uint16_t, RollupAccumulator>>> decoded;
  std::string failed;
  try {
    decoded.emplace(co_await std::move(pending));
  } catch (const std::exception& e) {
    failed = e.what();
  }
  if (!decoded) co_return "Chunk decode worker join error: " + failed;
  if (!*decoded) co_return std::move(*decoded).error();
  auto& [topic_id, rollup] = **decoded;
  // The topic number comes from the decoded chunk, not from the plan's entry.
  co_return DecodedDeviceChunk{
      job.device_key,       chunk.relative_path, local_path.string(), chunk.sha256,
      chunk.start_epoch_ms, chunk.end_epoch_ms,  downloaded,          topic_id,
      std::move(rollup)};
}

// Takes the next chunk until none is left; every worker runs on one strand.
asio::awaitable<void> worker(std::shared_ptr<SharedRun> run) {
  while (run->next < run->chunks->size()) {
    // Nothing is awaited between the test and this increment, so two workers on the strand cannot
    // claim the same index.
    const std::size_t index = run->next++;
    auto working = one_chunk(*run, index);
    auto outcome = co_await std::move(working);
    // Copied before the outcome is moved into its slot, since the text is kept in both places.
    if (auto* text = std::get_if<std::string>(&outcome)) run->outcomes.failures.push_back(*text);
    run->outcomes.by_position[index] = std::move(outcome);
  }
}

// Starts `count` workers and waits for them all; runs on their strand. The group reads its
// list of workers while it starts them, and that list goes when the wait resumes: on the
// workers' own strand no worker can end, and so resume the wait, before the last has started.
asio::awaitable<void> run_workers(asio::strand<asio::any_io_executor> strand,
                                  std::shared_ptr<SharedRun> run, std::size_t count) {
  using Op = decltype(asio::co_spawn(strand, worker(run), asio::deferred));
  std::vector<Op> workers;
  for (std::size_t i = 0; i < count; ++i) {
    // Deferred, so no worker runs until the group is awaited below.
    workers.push_back(asio::co_spawn(strand, worker(run), asio::deferred));
  }
  auto waiting = asio::experimental::make_parallel_group(std::move(workers))
                     .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  auto [order, failures] = co_await std::move(waiting);
  // One exception pointer per worker, null for a worker that ended normally.
  for (const auto& failure : failures) {
    if (!failure) continue;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      run->outcomes.failures.push_back(std::string("Chunk decode worker join error: ") + e.what());
    }
  }
}

}  // namespace

// Splits on both separators on every platform, so "a\..\b" fails just as "a/../b" does, while
// "a..b" is a plain name and passes. Empty parts, as in "a//b", and an empty path pass too.
Result<std::filesystem::path> check_chunk_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return Err(std::string(k_unsafe_chunk_path));
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) {
    return Err(std::string(k_unsafe_chunk_path));
  }
  std::size_t start = 0;
  // The bound includes the size so that a path ending in a separator gives one last empty part:
  // for "a/" start becomes 2, which substr still accepts.
  while (start <= path.size()) {
    const auto end = path.find_first_of("/\\", start);
    const auto part = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    // "..", a drive ("C:") or any other prefix with a colon.
    if (part == ".." || part.find(':') != std::string_view::npos) {
      return Err(std::string(k_unsafe_chunk_path));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::filesystem::path(std::string(path));
}

// A later chunk of the same topic replaces the name in the map, but columns keeps both: topic 3
// named "A" and then "B" maps to "B", with "A" and "B" as columns.
PlanTopics plan_topic_names(const std::vector<records::SyncChunk>& chunks) {
  PlanTopics topics;
  for (const auto& chunk : chunks) {
    std::string name = records::trim_white_space(chunk.name).empty()
                           ? "Topic " + std::to_string(chunk.topic_id)
                           : chunk.name;
    topics.names[chunk.topic_id] = name;
    if (std::find(topics.columns.begin(), topics.columns.end(), name) == topics.columns.end()) {
      topics.columns.push_back(std::move(name));
    }
  }
  return topics;
}

Result<ChunkCacheRead> chunk_cache_blocking(
    const DeviceTrendStore& store, std::string_view device_key,
    std::optional<std::pair<std::int64_t, std::int64_t>> span) {
  auto cache = read_chunk_cache(store, device_key);
  if (!cache) return Err("Failed to read imported chunk cache: " + cache.error());
  // Without a span the bucket width is asked for the range 0 to 0.
  const auto [start, end] = span.value_or(std::pair<std::int64_t, std::int64_t>{0, 0});
  auto bucket = read_rollup_bucket(store, start, end);
  if (!bucket) return Err(bucket.error());
  return ChunkCacheRead{std::move(*cache), *bucket};
}

// Saves first and decodes from memory afterwards, so a chunk that fails to decode still leaves its
// file in the download folder.
Result<std::pair<std::uint16_t, RollupAccumulator>> chunk_fetch_decode_blocking(
    const std::filesystem::path& local_path, const std::vector<std::uint8_t>& bytes,
    const std::string& chunk_path, const std::map<std::uint16_t, std::string>& topic_names,
    std::int64_t bucket_ms) {
  std::error_code ec;
  if (local_path.has_parent_path()) {
    std::filesystem::create_directories(local_path.parent_path(), ec);
    if (ec) return Err("Failed to create chunk download directory: " + ec.message());
  }
  {
    // The inner block closes the file before decoding starts. Truncation replaces whatever an
    // earlier run left at this path.
    std::ofstream out(local_path, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
      out.flush();
    }
    // One test covers opening, writing and flushing, as each of them leaves the stream in a failed
    // state.
    if (!out) return Err(std::string("Failed to save downloaded chunk: ") + std::strerror(errno));
  }
  auto chunk = decode_qdrm_chunk(chunk_path, bytes);
  if (!chunk) return Err("Failed to decode chunk " + chunk_path + ": " + chunk.error().message);
  // Looked up by the number found in the chunk's data, which the plan may not name; number 7 then
  // becomes "Topic 7".
  const auto named = topic_names.find(chunk->topic_id);
  RollupAccumulator rollup(
      named != topic_names.end() ? named->second : "Topic " + std::to_string(chunk->topic_id),
      bucket_ms);
  add_chunk_points(rollup, *chunk);
  return std::pair<std::uint16_t, RollupAccumulator>(chunk->topic_id, std::move(rollup));
}

Result<std::uint64_t> chunk_import_blocking(const DeviceTrendStore& store, std::int64_t bucket_ms,
                                            std::vector<DecodedDeviceChunk> chunks) {
  auto rows = import_decoded_chunks(store, bucket_ms, std::move(chunks));
  if (!rows) return Err("Failed to import decoded chunks: " + rows.error());
  return *rows;
}

asio::awaitable<PlanOutcomes> download_plan_chunks(host::AreaContext& context,
                                                   const std::vector<records::SyncChunk>& chunks,
                                                   const ChunkJob& job) {
  auto run = std::make_shared<SharedRun>();
  run->chunks = &chunks;
  run->job = &job;
  run->context = &context;
  // Each slot starts as ChunkSkipped, the variant's first alternative, until a worker stores its
  // outcome there.
  run->outcomes.by_position.resize(chunks.size());
  // A plan of 3 chunks gets 3 workers and one of 20 gets 8. An empty plan starts none and returns
  // empty outcomes.
  const std::size_t count = std::min(k_import_chunks_in_flight, chunks.size());
  if (count > 0) {
    // Runs the workers one at a time between their waits, whatever number of threads serves the
    // caller's executor. Downloads and decodes still overlap.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto waiting = asio::co_spawn(strand, run_workers(strand, run, count), asio::use_awaitable);
    co_await std::move(waiting);
  }
  // The group has waited for every worker, so nothing else uses the outcomes when they are moved
  // out.
  co_return std::move(run->outcomes);
}

}  // namespace corvane::trend
