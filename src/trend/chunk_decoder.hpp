#pragma once
// The decoder of the trend server's chunk files: a 20-byte "QDRM" header, then the records
// of one topic, sparse (offset, status, value) or dense (a delta-coded integer series with a
// scale). A file whose name ends in ".gz" or ".zst" is read through that decompressor.
//
// Downloaded chunks, the cached copies in the download folder and the chunk blobs of native
// datasets all go through `decode_qdrm_chunk`. It keeps no state and may run on any thread.
//
//   auto chunk = decode_qdrm_chunk(path, bytes);
//   if (!chunk) return Err("Failed to decode chunk " + name + ": " + chunk.error().message);

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace corvane::trend {

enum class ChunkErrorKind {
  unexpected_end,  // the input (or the decompressor's stream) ended too early
  invalid_data,    // the bytes break the format, or the decompressor refused them
};

struct ChunkError {
  ChunkErrorKind kind = ChunkErrorKind::invalid_data;
  std::string message;

  friend bool operator==(const ChunkError&, const ChunkError&) = default;
};

template <class T>
using ChunkResult = Result<T, ChunkError>;

struct TrendChunkPoint {
  std::int64_t timestamp_ms = 0;
  float value = 0;          // meaningful only when has_value
  std::uint8_t status = 0;  // 0: a value; 1 to 5: a status without a value
  bool has_value = false;
};

inline constexpr std::uint8_t k_dense_encoding = 2;

struct TrendChunk {
  std::uint16_t topic_id = 0;
  std::uint8_t encoding = 0;  // 2: dense; any other value: sparse
  std::uint8_t flags = 0;     // kept as read, no meaning here
  std::int64_t base_epoch_ms = 0;
  std::uint32_t record_count = 0;       // as written in the header
  std::vector<TrendChunkPoint> points;  // in file order
};

enum class ChunkWrapping { plain, gzip, zstd };

// Chosen by the last component of `name` alone: ".gz" or ".zst", byte for byte (letter case
// counts) and only when that file name is valid UTF-8; anything else is plain.
ChunkWrapping chunk_wrapping(const std::filesystem::path& name);

// A chunk may hold at most this many bytes once decompressed; a larger one is refused, so a
// small compressed file cannot make the decoder produce an unbounded number of points.
inline constexpr std::size_t k_max_chunk_bytes = std::size_t{32} << 20;

// Decodes one chunk file. `name` is the file's name or path (only its last component is
// looked at, to choose the wrapping); `bytes` the whole file. A record cut short at the end
// of the input ends the chunk with the points before it; a header cut short, a wrong magic
// or a broken record fails the whole chunk.
ChunkResult<TrendChunk> decode_qdrm_chunk(const std::filesystem::path& name,
                                          std::span<const std::uint8_t> bytes);

}  // namespace corvane::trend
