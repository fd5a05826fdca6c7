#pragma once
// Reading a viewer envelope: its LF-terminated lines, read one at a time through a small
// buffer and wiped after use, and the order of its records (one header first, topic, alarm
// and audit records in any order, one trailer last). The checks of each record's values
// against the package are the caller's, through `EnvelopeVisitor`.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "records/native/envelope_records.hpp"

namespace corvane::records {

inline constexpr std::size_t native_envelope_line_limit = 33'554'432;  // bytes before the LF

// The decompressed envelope text, piece by piece.
class EnvelopeByteSource {
 public:
  virtual ~EnvelopeByteSource() = default;
  // Fills the front of `buffer`; answers how many bytes, 0 at the end of the text, or the
  // source's error text.
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

// Splits the text into lines. A line is handed out without its LF and is valid until the
// next call; its bytes are overwritten with zeros before they are released.
class EnvelopeLineReader {
 public:
  explicit EnvelopeLineReader(EnvelopeByteSource& source,
                              std::size_t line_limit = native_envelope_line_limit);
  ~EnvelopeLineReader();
  EnvelopeLineReader(const EnvelopeLineReader&) = delete;
  EnvelopeLineReader& operator=(const EnvelopeLineReader&) = delete;

  // The next line, none at the end of the text, or a framing or source error.
  Result<std::optional<std::string_view>> next();

 private:
  void wipe_line();
  void append(const char* data, std::size_t size);

  EnvelopeByteSource& source_;
  std::size_t line_limit_;
  std::array<char, 8192> chunk_{};
  std::size_t chunk_begin_ = 0;
  std::size_t chunk_end_ = 0;
  std::vector<char> line_;
  bool at_end_ = false;
};

// The order of the lines, as a state machine.
class EnvelopeOrder {
 public:
  enum class State { expecting_header, body, after_trailer };

  State state() const { return state_; }
  // A further line is about to be read (refused after the trailer, before it is parsed).
  Status line_ahead() const;
  // A record of this kind was read.
  Status accept(NativeViewerRecordKind kind);
  // The text ended.
  Status finish() const;

 private:
  State state_ = State::expecting_header;
};

// What the package reader checks as the records come.
class EnvelopeVisitor {
 public:
  virtual ~EnvelopeVisitor() = default;
  virtual Status header(const NativeEnvelopeHeader& header) = 0;
  // A topic, alarm or audit record.
  virtual Status body_record(const NativeViewerRecord& record) = 0;
  virtual Status trailer(const NativeEnvelopeTrailer& trailer) = 0;
};

// Reads a whole viewer envelope; the first error ends it. Source errors come as
// "read native envelope record: ...", record errors as "parse viewer envelope record: ...".
Status read_viewer_envelope(EnvelopeByteSource& source, EnvelopeVisitor& visitor);

}  // namespace corvane::records
