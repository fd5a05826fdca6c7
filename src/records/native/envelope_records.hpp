#pragma once
// The records of a viewer envelope's lines: the record union naming each line's kind, and
// the header and trailer that frame the envelope (read only).

#include <cstdint>
#include <string>
#include <variant>

#include "records/native/bundle_entries.hpp"
#include "records/native/viewer_records.hpp"
#include "records/record.hpp"

namespace corvane::records {

struct NativeEnvelopeCounts {
  std::uint64_t topics = 0;
  std::uint64_t alarms = 0;
  std::uint64_t audits = 0;
  std::uint64_t snapshots = 0;
  std::uint64_t trend_status = 0;
  std::uint64_t operations = 0;
  std::uint64_t invalid_data = 0;
  bool operator==(const NativeEnvelopeCounts&) const = default;
};

struct NativeEnvelopeProvenance {
  std::string created_at;
  std::string source_alias;
};

struct NativeEnvelopeHeader {
  std::string format;
  std::uint16_t version = 0;
  std::string bundle_id;
  NativePayloadPurpose purpose = NativePayloadPurpose::viewer;
  NativeEnvelopeProvenance provenance;
  NativeEnvelopeCounts expected_counts;
};

struct NativeEnvelopeTrailer {
  std::string bundle_id;
  NativePayloadPurpose purpose = NativePayloadPurpose::viewer;
  NativeEnvelopeCounts counts;
};

inline auto describe_record(std::type_identity<NativeEnvelopeCounts>) {
  using R = NativeEnvelopeCounts;
  return record<R>("NativeEnvelopeCounts", field("topics", &R::topics), field("alarms", &R::alarms),
                   field("audits", &R::audits), field("snapshots", &R::snapshots),
                   field("trend_status", &R::trend_status), field("operations", &R::operations),
                   field("invalid_data", &R::invalid_data));
}

inline auto describe_record(std::type_identity<NativeEnvelopeProvenance>) {
  using R = NativeEnvelopeProvenance;
  return record<R>("NativeEnvelopeProvenance", field("created_at", &R::created_at),
                   field("source_alias", &R::source_alias));
}

inline auto describe_record(std::type_identity<NativeEnvelopeHeader>) {
  using R = NativeEnvelopeHeader;
  return record<R>("NativeEnvelopeHeader", field("format", &R::format),
                   field("version", &R::version), field("bundle_id", &R::bundle_id),
                   field("purpose", &R::purpose), field("provenance", &R::provenance),
                   field("expected_counts", &R::expected_counts));
}

inline auto describe_record(std::type_identity<NativeEnvelopeTrailer>) {
  using R = NativeEnvelopeTrailer;
  return record<R>("NativeEnvelopeTrailer", field("bundle_id", &R::bundle_id),
                   field("purpose", &R::purpose), field("counts", &R::counts));
}

// One line: its kind ("header", "topic", "alarm", "audit", "trailer", in this order) and
// content. The variant's index is the kind's position.
enum class NativeViewerRecordKind { header, topic, alarm, audit, trailer };
struct NativeViewerRecord {
  std::variant<NativeEnvelopeHeader, NativeViewerTopic, NativeViewerAlarm, NativeViewerAudit,
               NativeEnvelopeTrailer>
      content;
  NativeViewerRecordKind kind() const {
    return static_cast<NativeViewerRecordKind>(content.index());
  }
};

// Adjacently tagged: {"record": kind, "data": content} with the members in either order
// (content met first is buffered until the kind is known), or [kind, content]. Read only.
template <>
struct Codec<NativeViewerRecord> {
  static ReadResult<NativeViewerRecord> read(Reader& r);
};

// Reads one envelope line (without its LF): one record, only white space around it.
ReadResult<NativeViewerRecord> read_native_viewer_record(std::string_view line);

}  // namespace corvane::records
