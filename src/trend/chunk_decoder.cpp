#include "trend/chunk_decoder.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "platform/connection_settings.hpp"
#include "trend/chunk_reader.hpp"

namespace corvane::trend {
namespace {

constexpr std::size_t k_header_size = 20;
// Without the decompressed size at hand, a wrapped chunk reserves at most this many points
// up front; the list grows past it only as real records arrive.
constexpr std::size_t k_max_blind_reservation = std::size_t{1} << 20;

template <class T>
T load_le(const std::uint8_t* bytes) {
  T value{};
  std::memcpy(&value, bytes, sizeof value);
  static_assert(std::endian::native == std::endian::little, "the chunk layout is little-endian");
  return value;
}

float load_float(const std::uint8_t* bytes) {
  return std::bit_cast<float>(load_le<std::uint32_t>(bytes));
}

// Sums that wrap, as the format's arithmetic does.
std::int64_t wrapping_add(std::int64_t base, std::uint64_t offset) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(base) + offset);
}

std::int32_t zigzag_delta(std::uint64_t varint) {
  const auto u = static_cast<std::uint32_t>(varint);
  return static_cast<std::int32_t>((u >> 1) ^ (0u - (u & 1u)));
}

std::int32_t wrapping_add(std::int32_t raw, std::int32_t delta) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(raw) +
                                   static_cast<std::uint32_t>(delta));
}

// At most how many points `size` chunk bytes can hold: a sparse record takes two bytes or
// more, a dense point after the first one byte or more.
std::size_t points_bound(std::size_t size, bool dense) {
  const std::size_t body = size > k_header_size ? size - k_header_size : 0;
  return dense ? body + 1 : body / 2;
}

class Decoder {
 public:
  explicit Decoder(ChunkByteReader& reader) : reader_(reader) {}

  ChunkResult<TrendChunk> run(std::size_t reservation_limit) {
    std::uint8_t header[k_header_size];
    // The magic is tested before the rest of the header is read.
    if (auto status = reader_.read_exact(header, 4); status != ReadStatus::ok) return failure();
    if (std::string_view(reinterpret_cast<const char*>(header), 4) != "QDRM") {
      return Err(ChunkError{ChunkErrorKind::invalid_data, "invalid QDRM magic"});
    }
    if (reader_.read_exact(header + 4, k_header_size - 4) != ReadStatus::ok) return failure();
    chunk_.encoding = header[4];
    chunk_.topic_id = load_le<std::uint16_t>(header + 5);
    chunk_.flags = header[7];
    chunk_.base_epoch_ms = load_le<std::int64_t>(header + 8);
    chunk_.record_count = load_le<std::uint32_t>(header + 16);

    const bool dense = chunk_.encoding == k_dense_encoding;
    chunk_.points.reserve(std::min<std::size_t>(chunk_.record_count, reservation_limit));
    auto body = dense ? dense_body() : sparse_body();
    if (!body) return Err(std::move(body).error());
    return std::move(chunk_);
  }

 private:
  Err<ChunkError> failure() const { return Err(reader_.error()); }

  // A record cut short ends the chunk; any other failure fails it.
  static bool cut_short(ReadStatus status) {
    return status == ReadStatus::end || status == ReadStatus::truncated;
  }

  Result<void, ChunkError> sparse_body() {
    for (;;) {
      std::uint64_t offset = 0;
      auto status = reader_.read_uvarint(offset);
      if (cut_short(status)) return {};
      if (status != ReadStatus::ok) return failure();
      std::uint8_t point_status = 0;
      status = reader_.read_byte(point_status);
      if (cut_short(status)) return {};
      if (status != ReadStatus::ok) return failure();
      if (point_status > 5) {
        return Err(ChunkError{ChunkErrorKind::invalid_data, "invalid status byte"});
      }
      float value = 0;
      if (point_status == 0) {
        std::uint8_t bytes[4];
        status = reader_.read_exact(bytes, 4);
        if (cut_short(status)) return {};
        if (status != ReadStatus::ok) return failure();
        value = load_float(bytes);
      }
      // Built whole where it is stored: a point assembled field by field on the stack and
      // then copied is read back wider than it was written, which stalls every record.
      chunk_.points.push_back(
          {wrapping_add(chunk_.base_epoch_ms, offset), value, point_status, point_status == 0});
    }
  }

  // A dense-header varint that is missing altogether fails with its own message.
  Result<void, ChunkError> header_uvarint(std::uint64_t& out, const char* missing) {
    const auto status = reader_.read_uvarint(out);
    if (status == ReadStatus::end) return Err(ChunkError{ChunkErrorKind::unexpected_end, missing});
    if (status != ReadStatus::ok) return failure();
    return {};
  }

  Result<void, ChunkError> dense_body() {
    std::uint8_t marker = 0;
    if (auto status = reader_.read_byte(marker); status != ReadStatus::ok) {
      if (status == ReadStatus::end) {
        return Err(ChunkError{ChunkErrorKind::unexpected_end, k_short_read});
      }
      return failure();
    }
    if (marker != 1) {
      return Err(ChunkError{ChunkErrorKind::invalid_data, "unsupported dense chunk encoding"});
    }
    std::uint64_t first_delta = 0;
    std::uint64_t interval = 0;
    if (auto r = header_uvarint(first_delta, "first dense timestamp delta"); !r) return r;
    if (auto r = header_uvarint(interval, "dense interval"); !r) return r;
    std::uint8_t fixed[8];
    if (reader_.read_exact(fixed, 4) != ReadStatus::ok) return failure();
    const float scale = load_float(fixed);
    // Subnormal scales are fine; zero, negative, infinite and NaN ones are not.
    if (!std::isfinite(scale) || !(scale > 0.0f)) {
      return Err(ChunkError{ChunkErrorKind::invalid_data, "invalid dense scale"});
    }
    if (reader_.read_exact(fixed + 4, 4) != ReadStatus::ok) return failure();
    std::int32_t raw = load_le<std::int32_t>(fixed + 4);
    if (chunk_.record_count == 0) return {};

    auto& points = chunk_.points;
    std::int64_t timestamp = wrapping_add(chunk_.base_epoch_ms, first_delta);
    points.push_back(dense_point(timestamp, raw, scale));
    while (points.size() < chunk_.record_count) {
      std::uint64_t varint = 0;
      if (interval == 0) {
        auto status = reader_.read_uvarint(varint);
        if (cut_short(status)) return {};
        if (status != ReadStatus::ok) return failure();
        timestamp = wrapping_add(chunk_.base_epoch_ms, varint);
      } else {
        timestamp = wrapping_add(timestamp, interval);
      }
      auto status = reader_.read_uvarint(varint);
      if (cut_short(status)) return {};
      if (status != ReadStatus::ok) return failure();
      raw = wrapping_add(raw, zigzag_delta(varint));
      points.push_back(dense_point(timestamp, raw, scale));
    }
    return {};
  }

  static TrendChunkPoint dense_point(std::int64_t timestamp, std::int32_t raw, float scale) {
    // One single-precision multiplication of the rounded raw value.
    return {timestamp, static_cast<float>(raw) * scale, 0, true};
  }

  ChunkByteReader& reader_;
  TrendChunk chunk_;
};

}  // namespace

ChunkWrapping chunk_wrapping(const std::filesystem::path& name) {
  const std::string file_name = name.filename().native();
  if (platform::utf8_error(file_name)) return ChunkWrapping::plain;
  if (file_name.ends_with(".gz")) return ChunkWrapping::gzip;
  if (file_name.ends_with(".zst")) return ChunkWrapping::zstd;
  return ChunkWrapping::plain;
}

ChunkResult<TrendChunk> decode_qdrm_chunk(const std::filesystem::path& name,
                                          std::span<const std::uint8_t> bytes) {
  const auto wrapping = chunk_wrapping(name);
  auto source = make_chunk_source(wrapping, bytes);
  ChunkByteReader reader(*source);
  // A plain chunk's size bounds its points; a wrapped one's is not known before decoding.
  std::size_t limit = k_max_blind_reservation;
  if (wrapping == ChunkWrapping::plain) {
    limit = points_bound(bytes.size(), bytes.size() > 4 && bytes[4] == k_dense_encoding);
  }
  return Decoder(reader).run(limit);
}

}  // namespace corvane::trend
