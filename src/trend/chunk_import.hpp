#pragma once
// The import of decoded, rolled-up chunks into the device trend store: in one transaction,
// each chunk's row of the chunk cache, its topic's display name and its buckets, merged with
// the buckets already stored. Synchronous; for the blocking threads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "trend/chunk_decoder.hpp"
#include "trend/device_trend_store.hpp"
#include "trend/rollup_accumulator.hpp"

namespace corvane::trend {

struct DecodedDeviceChunk {
  std::string device_id;              // the device key of the import ("server" when there is none)
  std::string chunk_path;             // the chunk's relative path on the trend server
  std::string local_path;             // the downloaded copy on disk
  std::optional<std::string> sha256;  // as the sync plan announced it
  std::int64_t start_epoch_ms = 0;
  std::int64_t end_epoch_ms = 0;
  std::int64_t size_bytes = 0;  // bytes actually downloaded
  std::uint16_t topic_id = 0;   // from the chunk's own header
  RollupAccumulator rollup;
};

// Adds every point of `chunk` that carries a value (status 0) to `rollup`.
void add_chunk_points(RollupAccumulator& rollup, const TrendChunk& chunk);

// Imports the chunks of one selection, all rolled up with `bucket_ms` (the width that
// `read_rollup_bucket` gave). A chunk whose stored fingerprint matches is skipped. Answers
// the number of points of the chunks actually imported. The width is recorded before the
// transaction and stays when the import fails; nothing else of a failed import does.
Result<std::uint64_t> import_decoded_chunks(const DeviceTrendStore& store, std::int64_t bucket_ms,
                                            std::vector<DecodedDeviceChunk> chunks);

}  // namespace corvane::trend
