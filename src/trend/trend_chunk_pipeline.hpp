#pragma once
// The way of a unit's trend chunks into the device trend store: the path check of every
// chunk path a server names, the read of what the store holds already, the per-chunk
// download, save and decode into per-bucket extremes (at most 8 chunks in flight), and
// the import of all of them in one step.
//
//   auto cache = chunk_cache_blocking(store, "unit-1", span);      // blocking pool
//   auto outcomes = co_await download_plan_chunks(context, chunks, job);
//   auto rows = chunk_import_blocking(store, bucket_ms, fetched);  // blocking pool
//
// Chunks stay in the download folder under their server-relative paths after the run; a
// later import of an unchanged chunk (same fingerprint) is skipped without a download.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "host/area_context.hpp"
#include "records/trend/trend_server_responses.hpp"
#include "trend/chunk_import.hpp"
#include "trend/device_trend_store.hpp"
#include "trend_server/trend_server_client.hpp"

namespace corvane::trend {

inline constexpr char k_unsafe_chunk_path[] = "Trend-server returned an unsafe chunk path";
inline constexpr std::size_t k_import_chunks_in_flight = 8;

// The path as given when it is relative and made of plain names and "." only ("/" and
// "\" both separate); an absolute path, a part with a colon (a drive), a ".." part or a NUL
// byte fails with the unsafe-path text.
Result<std::filesystem::path> check_chunk_path(std::string_view path);

// Topic number -> display name, and the distinct names in order of first appearance.
struct PlanTopics {
  std::map<std::uint16_t, std::string> names;
  std::vector<std::string> columns;
};
// A chunk's name when it has any non-white-space character (used whole), else "Topic N".
PlanTopics plan_topic_names(const std::vector<records::SyncChunk>& chunks);

struct ChunkCacheRead {
  ChunkCache cache;
  std::int64_t bucket_ms = 0;
};
// Blocking. Errors: "Failed to read imported chunk cache: {}", or the width's own text.
Result<ChunkCacheRead> chunk_cache_blocking(
    const DeviceTrendStore& store, std::string_view device_key,
    std::optional<std::pair<std::int64_t, std::int64_t>> span);

// Blocking: saves `bytes` at `local_path`, decodes them (the wrapping chosen by
// `chunk_path`) and rolls every value point up. Errors: "Failed to create chunk download
// directory: {}", "Failed to save downloaded chunk: {}", "Failed to decode chunk {}: {}".
Result<std::pair<std::uint16_t, RollupAccumulator>> chunk_fetch_decode_blocking(
    const std::filesystem::path& local_path, const std::vector<std::uint8_t>& bytes,
    const std::string& chunk_path, const std::map<std::uint16_t, std::string>& topic_names,
    std::int64_t bucket_ms);

// Blocking. Error: "Failed to import decoded chunks: {}".
Result<std::uint64_t> chunk_import_blocking(const DeviceTrendStore& store, std::int64_t bucket_ms,
                                            std::vector<DecodedDeviceChunk> chunks);

// What one import run hands to each chunk's work.
struct ChunkJob {
  trend_server::TrendServerClient client;
  std::filesystem::path download_folder;
  ChunkCacheRead cached;
  std::map<std::uint16_t, std::string> topic_names;
  std::string device_key;
};

struct ChunkSkipped {};
using ChunkOutcome = std::variant<ChunkSkipped, DecodedDeviceChunk, std::string>;

// Every chunk of the plan, at most 8 at once, started in plan order; "Downloading"
// progress per chunk (index + 1 for a skipped one, index before a download). Answers the
// outcomes in plan order and, separately, the failures' texts in the order they ended.
struct PlanOutcomes {
  std::vector<ChunkOutcome> by_position;
  std::vector<std::string> failures;
};
boost::asio::awaitable<PlanOutcomes> download_plan_chunks(
    host::AreaContext& context, const std::vector<records::SyncChunk>& chunks, const ChunkJob& job);

}  // namespace corvane::trend
