/*
 * Turns a chunk file's bytes into a sequence of windows and reads bytes, blocks and varints from
 * them. A ChunkSource hands out the next window of plain or decompressed data, and an empty window
 * means the end. ChunkByteReader asks for a window once the current one is used up, and its slow
 * paths join values that straddle two windows. A clean end, a cut-off stream and broken data get
 * separate statuses, because the decoder keeps the points before a cut but rejects a chunk with
 * broken data.
 */
#include "trend/chunk_reader.hpp"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace corvane::trend {
namespace {

ChunkError invalid(std::string message) {
  return {ChunkErrorKind::invalid_data, std::move(message)};
}

// Gives the whole input as one window and an empty one after that. The window points straight into
// the caller's bytes, so nothing is copied and they must outlive the reading.
class PlainSource final : public ChunkSource {
 public:
  explicit PlainSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  ChunkResult<std::span<const std::uint8_t>> next() override {
    return std::exchange(bytes_, std::span<const std::uint8_t>{});
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// RFC 1952, members one after another as the format allows; the compressed bytes are fed
// to zlib 32 KiB at a time.
class GzipSource final : public ChunkSource {
 public:
  explicit GzipSource(std::span<const std::uint8_t> bytes) : input_(bytes), output_(64 * 1024) {
    // 15 window bits plus 16: a gzip wrapper, nothing else.
    ok_ = inflateInit2(&stream_, 15 + 16) == Z_OK;
  }
  ~GzipSource() override {
    if (ok_) inflateEnd(&stream_);
  }
  // A copy would end the same zlib state twice.
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  // Each call refills the same buffer from its start, so the previous window is lost; the reader
  // asks again only after using that window up. The loop runs until there is output or the input
  // ends on a member boundary, because an empty window would be taken for the end of the data.
  ChunkResult<std::span<const std::uint8_t>> next() override {
    if (!ok_) return Err(invalid("gzip decompressor could not start"));
    stream_.next_out = output_.data();
    stream_.avail_out = static_cast<uInt>(output_.size());
    for (;;) {
      if (member_done_) {
        // Ending is allowed only here, between members. Any bytes that follow a member must form
        // another one, so trailing bytes that are not gzip fail as corrupt.
        if (!input_left()) break;
        // Another member follows the one that ended.
        if (inflateReset(&stream_) != Z_OK) return Err(invalid("gzip decompressor reset failed"));
        // The reset leaves next_in and avail_in alone, so the next member continues within the
        // current slice.
        member_done_ = false;
      }
      if (stream_.avail_in == 0) feed();
      // Z_BUF_ERROR only means that no progress was possible with the buffers at hand, so it is
      // handled like Z_OK.
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        member_done_ = true;
      } else if (rc == Z_OK || rc == Z_BUF_ERROR) {
        // No output and nothing left to give zlib: the member stops part-way.
        if (produced() == 0 && !input_left()) {
          return Err(ChunkError{ChunkErrorKind::unexpected_end, "unexpected end of gzip stream"});
        }
      } else if (rc == Z_MEM_ERROR) {
        return Err(invalid("gzip decompressor is out of memory"));
      } else {
        // zlib does not set msg for every error, and a null pointer must not become a std::string.
        return Err(
            invalid(stream_.msg ? stream_.msg : fmt::format("corrupt gzip stream ({})", rc)));
      }
      // Output made before a cut is handed over first; the call after that reports the early end.
      if (produced() > 0) break;
    }
    return std::span<const std::uint8_t>(output_.data(), produced());
  }

 private:
  std::size_t produced() const { return output_.size() - stream_.avail_out; }
  bool input_left() const { return stream_.avail_in > 0 || fed_ < input_.size(); }
  // Call it only when avail_in is 0, or unread bytes would be skipped. An input of 70000 bytes
  // goes in as 32768, 32768 and 4464.
  void feed() {
    const std::size_t slice = std::min<std::size_t>(32 * 1024, input_.size() - fed_);
    // zlib takes a non-const pointer but never writes through next_in.
    stream_.next_in = const_cast<Bytef*>(input_.data() + fed_);
    stream_.avail_in = static_cast<uInt>(slice);
    fed_ += slice;
  }

  std::span<const std::uint8_t> input_;
  std::vector<std::uint8_t> output_;
  z_stream stream_{};
  std::size_t fed_ = 0;
  // Starts false, so an empty input counts as a member cut short, not as a finished stream.
  bool member_done_ = false;
  bool ok_ = false;
};

// One or more zstd frames, decoded into the library's recommended output window.
class ZstdSource final : public ChunkSource {
 public:
  explicit ZstdSource(std::span<const std::uint8_t> bytes)
      : stream_(ZSTD_createDStream()), output_(ZSTD_DStreamOutSize()) {
    // zstd gets the whole input at once and advances pos itself, so no slicing is needed.
    input_ = {bytes.data(), bytes.size(), 0};
  }
  ~ZstdSource() override { ZSTD_freeDStream(stream_); }
  ZstdSource(const ZstdSource&) = delete;
  ZstdSource& operator=(const ZstdSource&) = delete;

  ChunkResult<std::span<const std::uint8_t>> next() override {
    if (stream_ == nullptr) return Err(invalid("zstd decompressor could not start"));
    ZSTD_outBuffer out{output_.data(), output_.size(), 0};
    while (out.pos == 0) {
      // The data may end only after a completed frame. A frame without content yields no output,
      // and the loop moves on to the next frame instead of returning an empty window too early.
      if (input_.pos == input_.size && frame_done_) break;
      const std::size_t before = input_.pos;
      const std::size_t rc = ZSTD_decompressStream(stream_, &out, &input_);
      if (ZSTD_isError(rc)) return Err(invalid(ZSTD_getErrorName(rc)));
      // Zero means that the frame is fully decoded and flushed; the next call then starts on a new
      // frame.
      frame_done_ = rc == 0;
      // A call that takes the last input without giving output gets one more round, in case zstd
      // still holds data. Only a round that moves nothing proves the cut.
      if (out.pos == 0 && input_.pos == before && input_.pos == input_.size && !frame_done_) {
        return Err(ChunkError{ChunkErrorKind::unexpected_end, "unexpected end of zstd stream"});
      }
    }
    return std::span<const std::uint8_t>(output_.data(), out.pos);
  }

 private:
  ZSTD_DStream* stream_;
  std::vector<std::uint8_t> output_;
  ZSTD_inBuffer input_{};
  // An empty input holds no frame, so it is not a finished one.
  bool frame_done_ = false;
};

}  // namespace

// The source keeps a view of bytes, not a copy, so the buffer must outlive it.
std::unique_ptr<ChunkSource> make_chunk_source(ChunkWrapping wrapping,
                                               std::span<const std::uint8_t> bytes) {
  switch (wrapping) {
    case ChunkWrapping::gzip: return std::make_unique<GzipSource>(bytes);
    case ChunkWrapping::zstd: return std::make_unique<ZstdSource>(bytes);
    case ChunkWrapping::plain: break;
  }
  return std::make_unique<PlainSource>(bytes);
}

ReadStatus ChunkByteReader::refill() {
  while (pos_ == end_) {
    // The end is remembered, so the source is not asked again after its empty window.
    if (finished_) return ReadStatus::end;
    auto window = source_->next();
    if (!window) {
      // The decoder ends a chunk at a truncated record and keeps the earlier points, while failed
      // discards the chunk.
      const bool early_end = window.error().kind == ChunkErrorKind::unexpected_end;
      return fail(std::move(window).error(),
                  early_end ? ReadStatus::truncated : ReadStatus::failed);
    }
    if (window->empty()) {
      finished_ = true;
      return ReadStatus::end;
    }
    // Counted before the window is exposed, so no byte beyond the limit is read. 512 full windows
    // of 64 KiB make exactly 33554432 bytes and pass; one more byte fails. Plain files are counted
    // too, in their single window.
    delivered_ += window->size();
    if (delivered_ > k_max_chunk_bytes) {
      return fail(invalid(fmt::format("trend chunk is larger than {} bytes", k_max_chunk_bytes)),
                  ReadStatus::failed);
    }
    pos_ = window->data();
    end_ = pos_ + window->size();
  }
  return ReadStatus::ok;
}

// Copies what each window still has: with one byte left, a 4-byte float takes 1, refills and takes
// 3. The end of the data becomes truncated here even if no byte was copied, and on failure out may
// be partly written.
ReadStatus ChunkByteReader::read_exact_slow(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    if (pos_ == end_) {
      const auto status = refill();
      if (status == ReadStatus::end) {
        return fail({ChunkErrorKind::unexpected_end, k_short_read}, ReadStatus::truncated);
      }
      if (status != ReadStatus::ok) return status;
    }
    const auto take = std::min<std::size_t>(n, static_cast<std::size_t>(end_ - pos_));
    std::memcpy(out, pos_, take);
    pos_ += take;
    out += take;
    n -= take;
  }
  return ReadStatus::ok;
}

// Each byte carries seven bits, lowest group first: 0xAC 0x02 gives 44 + (2 << 7) = 300. The end
// before the first byte stays a clean end, which lets the decoder tell a missing varint from a cut
// one. out is written only on success.
ReadStatus ChunkByteReader::read_uvarint_slow(std::uint64_t& out) {
  std::uint64_t value = 0;
  for (int index = 0; index < 10; ++index) {
    std::uint8_t b = 0;
    const auto status = read_byte(b);
    if (status == ReadStatus::end) {
      if (index == 0) return ReadStatus::end;
      return fail({ChunkErrorKind::unexpected_end, k_short_read}, ReadStatus::truncated);
    }
    if (status != ReadStatus::ok) return status;
    if (index == 9) return finish_tenth_byte(b, value, out);
    value |= static_cast<std::uint64_t>(b & 0x7f) << (7 * index);
    if (!(b & 0x80)) {
      out = value;
      return ReadStatus::ok;
    }
  }
  return ReadStatus::failed;  // not reached: the tenth byte returns above
}

// Nine bytes fill bits 0 to 62, so only the lowest bit of the tenth fits, as bit 63. Its other
// value bits are dropped: 0x03 gives the same result as 0x01. A continuation bit here is an error.
ReadStatus ChunkByteReader::finish_tenth_byte(std::uint8_t b, std::uint64_t value,
                                              std::uint64_t& out) {
  if (b & 0x80) return fail(invalid("uvarint is too long"), ReadStatus::failed);
  out = value | static_cast<std::uint64_t>(b & 0x01) << 63;
  return ReadStatus::ok;
}

// An empty optional means that the data ended before the varint. Unlike in the chunk decoder, a
// varint cut part-way is an error here.
ChunkResult<std::optional<std::uint64_t>> read_uvarint(ChunkByteReader& reader) {
  std::uint64_t value = 0;
  switch (reader.read_uvarint(value)) {
    case ReadStatus::ok: return std::optional<std::uint64_t>(value);
    case ReadStatus::end: return std::optional<std::uint64_t>();
    case ReadStatus::truncated:
    case ReadStatus::failed: break;
  }
  return Err(reader.error());
}

}  // namespace corvane::trend
