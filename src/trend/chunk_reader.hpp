#pragma once
// The byte stream under the chunk decoder: the chunk's bytes as they are, or the output of
// a gzip or zstd decompressor, read forward in windows without collecting the whole
// decompressed chunk. Private to the trend store.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "trend/chunk_decoder.hpp"

namespace corvane::trend {

// The error of a read that ends before the bytes it needs.
inline constexpr char k_short_read[] = "failed to fill whole buffer";

// How a read ended. `end`: the input ended cleanly before the first byte; `truncated`: it
// ended part-way, or the decompressor reported an early end; `failed`: anything else. After
// `truncated` and `failed`, `error()` tells why.
enum class ReadStatus : std::uint8_t { ok, end, truncated, failed };

// Produces the chunk's bytes window by window.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // The next bytes; an empty window at the clean end of the chunk.
  virtual ChunkResult<std::span<const std::uint8_t>> next() = 0;
};

std::unique_ptr<ChunkSource> make_chunk_source(ChunkWrapping wrapping,
                                               std::span<const std::uint8_t> bytes);

class ChunkByteReader {
 public:
  explicit ChunkByteReader(ChunkSource& source) : source_(&source) {}

  ReadStatus read_byte(std::uint8_t& out) {
    if (pos_ == end_) [[unlikely]] {
      if (auto status = refill(); status != ReadStatus::ok) return status;
    }
    out = *pos_++;
    return ReadStatus::ok;
  }

  // Exactly `n` bytes; an input that ends before them is `truncated`, even at the first.
  ReadStatus read_exact(std::uint8_t* out, std::size_t n) {
    if (static_cast<std::size_t>(end_ - pos_) >= n) [[likely]] {
      // Fast path: the bytes are all in the window.
      std::memcpy(out, pos_, n);
      pos_ += n;
      return ReadStatus::ok;
    }
    return read_exact_slow(out, n);
  }

  // One unsigned LEB128 value of at most ten bytes; of a tenth byte only bit 0 counts (as bit
  // 63), and a tenth byte with bit 7 set fails with "uvarint is too long".
  ReadStatus read_uvarint(std::uint64_t& out) {
    if (end_ - pos_ >= 10) [[likely]] {
      // Fast path: the whole varint is in the window.
      std::uint64_t value = 0;
      for (int shift = 0; shift < 63; shift += 7) {
        const std::uint8_t b = *pos_++;
        value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if (!(b & 0x80)) {
          out = value;
          return ReadStatus::ok;
        }
      }
      return finish_tenth_byte(*pos_++, value, out);
    }
    return read_uvarint_slow(out);
  }

  // Why the last read ended `truncated` or `failed`.
  const ChunkError& error() const { return error_; }

 private:
  ReadStatus refill();
  ReadStatus read_exact_slow(std::uint8_t* out, std::size_t n);
  ReadStatus read_uvarint_slow(std::uint64_t& out);
  ReadStatus finish_tenth_byte(std::uint8_t b, std::uint64_t value, std::uint64_t& out);
  ReadStatus fail(ChunkError error, ReadStatus status) {
    error_ = std::move(error);
    return status;
  }

  ChunkSource* source_;
  const std::uint8_t* pos_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::size_t delivered_ = 0;
  bool finished_ = false;
  ChunkError error_;
};

// The reader's uvarint as a value: none when the input ends before its first byte.
ChunkResult<std::optional<std::uint64_t>> read_uvarint(ChunkByteReader& reader);

}  // namespace corvane::trend
