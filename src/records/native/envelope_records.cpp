/*
 * Turns one line of envelope JSON into a `NativeViewerRecord`. The tagged reader finds the kind's
 * position in `kinds`, and that position selects the content type whose codec fills the variant.
 */
#include "records/native/envelope_records.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "records/adjacent_untagged.hpp"

namespace corvane::records {
namespace {

// The order must match `NativeViewerRecordKind` and the variant's alternatives, because the index
// found here is cast straight to the kind: "alarm" is 2.
constexpr std::array<std::string_view, 5> kinds = {"header", "topic", "alarm", "audit", "trailer"};

template <class Content>
ReadStatus read_as(Reader& r, NativeViewerRecord& out) {
  auto v = Codec<Content>::read(r);
  if (!v) return Err(std::move(v).error());
  // Assigning the content also sets the variant's index, and so what `kind()` answers.
  out.content = std::move(*v);
  return {};
}

ReadStatus read_content(Reader& r, std::size_t kind, NativeViewerRecord& out) {
  switch (static_cast<NativeViewerRecordKind>(kind)) {
    case NativeViewerRecordKind::header: return read_as<NativeEnvelopeHeader>(r, out);
    case NativeViewerRecordKind::topic: return read_as<NativeViewerTopic>(r, out);
    case NativeViewerRecordKind::alarm: return read_as<NativeViewerAlarm>(r, out);
    case NativeViewerRecordKind::audit: return read_as<NativeViewerAudit>(r, out);
    case NativeViewerRecordKind::trailer: return read_as<NativeEnvelopeTrailer>(r, out);
  }
  return {};
}

}  // namespace

ReadResult<NativeViewerRecord> Codec<NativeViewerRecord>::read(Reader& r) {
  NativeViewerRecord out;
  // The callback fills `out` by reference; on an error `out` is dropped and only the error is
  // returned.
  auto st = read_adjacently_tagged(
      r, "NativeViewerRecord", "record", "data", kinds,
      [&](std::size_t kind, Reader& content) { return read_content(content, kind, out); });
  if (!st) return Err(std::move(st).error());
  return out;
}

ReadResult<NativeViewerRecord> read_native_viewer_record(std::string_view line) {
  return from_text<NativeViewerRecord>(line);
}

}  // namespace corvane::records
