/*
 * Splits decompressed envelope text into lines, checks the order of the records and passes each
 * one to a visitor. `read_viewer_envelope` drives it: `EnvelopeLineReader::next` gives a line,
 * `EnvelopeOrder` agrees that a line may come, the line is parsed, `EnvelopeOrder` accepts its
 * kind, and then the visitor sees the content. The first error from any of these ends the reading.
 * Line bytes pass through two buffers, and both are zeroed before reuse or release.
 */
#include "records/native/envelope_reader.hpp"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

namespace corvane::records {
namespace {

constexpr std::string_view too_long = "native envelope record exceeds the supported size limit";
constexpr std::string_view unterminated =
    "native envelope contains an unterminated or empty record";

}  // namespace

EnvelopeLineReader::EnvelopeLineReader(EnvelopeByteSource& source, std::size_t line_limit)
    : source_(source), line_limit_(line_limit) {}

EnvelopeLineReader::~EnvelopeLineReader() {
  wipe_line();
  // The whole chunk is wiped, since after an early error it can still hold bytes that were never
  // taken into a line.
  OPENSSL_cleanse(chunk_.data(), chunk_.size());
}

void EnvelopeLineReader::wipe_line() {
  if (!line_.empty()) OPENSSL_cleanse(line_.data(), line_.size());
  line_.clear();
}

// Grows the line buffer by hand so that no copy of a line is freed unwiped.
void EnvelopeLineReader::append(const char* data, std::size_t size) {
  // With 8192 bytes held at capacity 8192, adding 1808 reserves max(16384, 10000) = 16384, so long
  // lines do not reallocate for each chunk.
  if (line_.size() + size > line_.capacity()) {
    std::vector<char> bigger;
    bigger.reserve(std::max(line_.capacity() * 2, line_.size() + size));
    bigger.assign(line_.begin(), line_.end());
    // Must come after the copy and before the swap: `bigger` then carries the old, already zeroed
    // storage to its release.
    wipe_line();
    line_.swap(bigger);
  }
  line_.insert(line_.end(), data, data + size);
}

// Gathers a line across as many chunks as it needs. The text "ab\ncd" gives "ab", then the
// unterminated error for "cd".
Result<std::optional<std::string_view>> EnvelopeLineReader::next() {
  wipe_line();
  for (;;) {
    if (chunk_begin_ == chunk_end_) {
      OPENSSL_cleanse(chunk_.data(), chunk_end_);
      chunk_begin_ = chunk_end_ = 0;
      // Once the source has answered 0 it is not read again.
      if (at_end_) return std::optional<std::string_view>{};
      auto got = source_.read(chunk_);
      if (!got) return Err("read native envelope record: " + got.error());
      if (*got == 0) {
        at_end_ = true;
        // Bytes after the last LF form a line without its terminator.
        if (!line_.empty()) return Err(std::string(unterminated));
        return std::optional<std::string_view>{};
      }
      chunk_end_ = *got;
    }
    const char* begin = chunk_.data() + chunk_begin_;
    const char* end = chunk_.data() + chunk_end_;
    const char* lf =
        static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
    const std::size_t take = static_cast<std::size_t>((lf ? lf : end) - begin);
    // Checked before the append, so the buffer never takes in an over-long line. A line of exactly
    // `line_limit_` bytes passes.
    if (line_.size() + take > line_limit_) return Err(std::string(too_long));
    append(begin, take);
    chunk_begin_ += take;
    // Without an LF the chunk is used up, so the next turn refills it and keeps what `line_`
    // holds.
    if (!lf) continue;
    ++chunk_begin_;  // the LF
    // Blank lines and CRLF endings are refused here, with the same text as a missing LF.
    if (line_.empty() || line_.back() == '\r') return Err(std::string(unterminated));
    return std::optional<std::string_view>(std::string_view(line_.data(), line_.size()));
  }
}

Status EnvelopeOrder::line_ahead() const {
  if (state_ == State::after_trailer) {
    return Err("viewer envelope contains records after its trailer");
  }
  return {};
}

Status EnvelopeOrder::accept(NativeViewerRecordKind kind) {
  switch (state_) {
    case State::expecting_header:
      if (kind != NativeViewerRecordKind::header) {
        return Err("viewer envelope does not begin with a header");
      }
      state_ = State::body;
      return {};
    case State::body:
      if (kind == NativeViewerRecordKind::header) {
        return Err("viewer envelope contains a duplicate header");
      }
      // Topic, alarm and audit records leave the state at `body`, so they may repeat and mix
      // freely.
      if (kind == NativeViewerRecordKind::trailer) state_ = State::after_trailer;
      return {};
    case State::after_trailer: return line_ahead();
  }
  return {};
}

Status EnvelopeOrder::finish() const {
  switch (state_) {
    case State::expecting_header: return Err("viewer envelope is empty");
    case State::body: return Err("viewer envelope has no trailer");
    case State::after_trailer: return {};
  }
  return {};
}

Status read_viewer_envelope(EnvelopeByteSource& source, EnvelopeVisitor& visitor) {
  EnvelopeLineReader lines(source);
  EnvelopeOrder order;
  for (;;) {
    auto line = lines.next();
    if (!line) return Err(std::move(line).error());
    if (!*line) return order.finish();
    // Asked before parsing, so even malformed text after the trailer gets the order error rather
    // than a parse error.
    if (auto st = order.line_ahead(); !st) return st;
    auto record = read_native_viewer_record(**line);
    if (!record) return Err("parse viewer envelope record: " + record.error().text());
    // The order is settled before the visitor is called, so `header` is its first call and comes
    // once.
    if (auto st = order.accept(record->kind()); !st) return st;
    Status checked;
    switch (record->kind()) {
      case NativeViewerRecordKind::header:
        checked = visitor.header(std::get<NativeEnvelopeHeader>(record->content));
        break;
      case NativeViewerRecordKind::trailer:
        checked = visitor.trailer(std::get<NativeEnvelopeTrailer>(record->content));
        break;
      default: checked = visitor.body_record(*record);
    }
    if (!checked) return checked;
  }
}

}  // namespace corvane::records
