/*
 * Builds chunk bytes in memory by chained calls that append to one buffer, so the call order is
 * the byte order: a header first, then either sparse records or one dense header and its deltas.
 * The encoder checks nothing, which lets tests write damaged chunks on purpose. The finished bytes
 * go to the decoder as they are or through the two compression functions, which throw when their
 * library reports a failure.
 */
#pragma once
// A small chunk-file writer for the tests, written from the file layout alone (the console
// itself never writes chunks): header, sparse records, dense header and deltas, and the gzip
// and zstd wrappings through zlib and libzstd directly.

#include <zlib.h>
#include <zstd.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace corvane::testing {

using Bytes = std::vector<std::uint8_t>;

class ChunkEncoder {
 public:
  ChunkEncoder& u8(std::uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  ChunkEncoder& u16(std::uint16_t v) { return little_endian(v, 2); }
  ChunkEncoder& u32(std::uint32_t v) { return little_endian(v, 4); }
  ChunkEncoder& i32(std::int32_t v) { return little_endian(static_cast<std::uint32_t>(v), 4); }
  ChunkEncoder& i64(std::int64_t v) { return little_endian(static_cast<std::uint64_t>(v), 8); }
  ChunkEncoder& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
  ChunkEncoder& raw(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  // Low seven bits first, with the top bit set on each byte but the last: 300 becomes 0xAC 0x02.
  ChunkEncoder& uvarint(std::uint64_t v) {
    while (v >= 0x80) {
      bytes_.push_back(static_cast<std::uint8_t>(v | 0x80));
      v >>= 7;
    }
    bytes_.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  ChunkEncoder& zigzag(std::int32_t delta) {
    const auto u = static_cast<std::uint32_t>(delta);
    // Small deltas of either sign stay short: 3 becomes 6 and -3 becomes 5. The left shift works
    // on the unsigned copy, where it cannot overflow.
    return uvarint((u << 1) ^ static_cast<std::uint32_t>(delta >> 31));
  }

  ChunkEncoder& header(std::uint8_t encoding, std::uint16_t topic_id, std::int64_t base_ms,
                       std::uint32_t record_count, std::uint8_t flags = 0) {
    return raw("QDRM").u8(encoding).u16(topic_id).u8(flags).i64(base_ms).u32(record_count);
  }
  ChunkEncoder& sparse_value(std::uint64_t offset, float value) {
    return uvarint(offset).u8(0).f32(value);
  }
  ChunkEncoder& sparse_status(std::uint64_t offset, std::uint8_t status) {
    return uvarint(offset).u8(status);
  }
  // An interval of 0 means that each later point writes its own offset before its delta.
  ChunkEncoder& dense_header(std::uint64_t first_delta, std::uint64_t interval, float scale,
                             std::int32_t first_raw) {
    return u8(1).uvarint(first_delta).uvarint(interval).f32(scale).i32(first_raw);
  }

  // Refers into the encoder, so a caller chaining on a temporary has to copy the bytes in the same
  // statement.
  const Bytes& bytes() const { return bytes_; }

 private:
  ChunkEncoder& little_endian(std::uint64_t v, int size) {
    for (int i = 0; i < size; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes bytes_;
};

inline Bytes gzip(const Bytes& plain) {
  z_stream stream{};
  // Adding 16 to the window bits asks zlib for a gzip wrapper instead of its own.
  if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  Bytes out(deflateBound(&stream, plain.size()) + 32);
  stream.next_in = const_cast<Bytef*>(plain.data());
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  // Checked after deflateEnd, so that the throw does not leak zlib's state.
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

inline Bytes zstd(const Bytes& plain, int level = 3) {
  Bytes out(ZSTD_compressBound(plain.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), level);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

}  // namespace corvane::testing
