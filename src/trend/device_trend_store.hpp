#pragma once
// The device trend store "device_trend.sqlite": per topic and fixed-width time bucket the
// smallest and largest value with their times (the rollup), the topics' display names, the
// bucket width in force, and one row per imported chunk file (the chunk cache).
//
// It is a disposable cache, refilled from the unit's trend server: no journal file, no
// syncs. The handle holds only the file's path; every operation opens its own connection
// and closes it, so operations are synchronous and meant for the blocking threads.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "trend/store_error.hpp"

namespace corvane::trend {

inline constexpr char k_device_trend_file_name[] = "device_trend.sqlite";

struct DeviceTrendStore {
  std::filesystem::path path;
};

// What identifies one imported version of a chunk.
struct ChunkFingerprint {
  std::int64_t size_bytes = 0;
  std::optional<std::string> sha256;
};

// Both with a SHA-256: the texts are equal. Otherwise: the sizes are equal.
bool fingerprints_match(const ChunkFingerprint& stored, const ChunkFingerprint& fresh);

// chunk_path -> fingerprint, every imported chunk of one device.
using ChunkCache = std::unordered_map<std::string, ChunkFingerprint>;

// Opens (creating when missing) a connection set up for speed: memory journal, no syncs,
// memory temp store, 32 MiB page cache, no memory mapping, 5 s busy time-out.
// Errors: "Failed to open device trend store: ...", "Failed to configure device trend store: ...".
Result<Database> open_device_store_connection(const std::filesystem::path& path);

// Drops every table (also those of older layouts) and creates the schema: the store is
// empty afterwards. Error: "Failed to initialize device trend schema: ...".
Result<DeviceTrendStore> init_device_trend_schema(const std::filesystem::path& path);

// Deletes the file when it exists and creates an empty store in its place.
// Error: "Failed to delete device trend store: ...", and those of the two above.
Status reset_device_trend_store(const DeviceTrendStore& store);

// Error: "Failed to read imported chunk cache: ...".
Result<ChunkCache> read_chunk_cache(const DeviceTrendStore& store, std::string_view device_id);

// The stored bucket width, or for a store without one the width a first import over
// [start_ms, end_ms] would choose (nothing is written). Error: "Failed to read rollup meta: ...".
Result<std::int64_t> read_rollup_bucket(const DeviceTrendStore& store, std::int64_t start_ms,
                                        std::int64_t end_ms);

// At most 6,000 buckets across the span, none narrower than one second.
std::int64_t rollup_bucket_for_span(std::int64_t start_ms, std::int64_t end_ms);

// Whether the store holds chunks of any device other than `device_id`.
// Error: "Failed to read imported chunk cache: ...".
Result<bool> other_device_chunk_check(const DeviceTrendStore& store, std::string_view device_id);

// Whether the store holds chunks of `device_id`. Error: "Failed to read imported chunk
// cache: ...".
Result<bool> device_chunks_exist(const DeviceTrendStore& store, std::string_view device_id);

// The key a unit's chunks are filed under: its id without surrounding white space, or
// "server" when nothing is left.
std::string device_store_key(std::string_view device_id);

// The store holds one unit's data at a time (its rollup is not kept per device). Before
// `device_key`'s import, a store that holds another unit's chunks, or none of this one's,
// is emptied: the rollup and its bucket width are then this unit's alone, whatever was
// imported or cleared before. Errors: those of the chunk check and of the reset.
Status claim_device_store(const DeviceTrendStore& store, std::string_view device_key);

// The bucket width stored in `rollup_meta`; none when no width is stored yet.
// Error: "Failed to read rollup meta: ...".
Result<std::optional<std::int64_t>> read_rollup_meta(Database& db);

// A `size_bytes, sha256` row of `imported_trend_chunks` (the digest may be NULL).
StoreResult<ChunkFingerprint> chunk_fingerprint_from_row(const Statement& row);

}  // namespace corvane::trend
