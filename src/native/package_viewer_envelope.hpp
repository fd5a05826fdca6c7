#pragma once
// Reading the viewer envelope out of a decrypted viewer payload: the zstd stream is
// decompressed as it is read, each record line is framed and parsed (records/native/
// envelope_reader.hpp), and every record is checked against the package manifest and the
// envelope's own header and trailer. The stream must then be at its authenticated end.

#include <vector>

#include "core/result.hpp"
#include "native/protected_age.hpp"
#include "records/native/bundle_manifest.hpp"
#include "records/native/envelope_records.hpp"

namespace corvane::native {

// What a viewer envelope carries, in envelope order; the caller owns it.
struct ViewerEnvelopeRecords {
  std::vector<records::NativeViewerTopic> topics;
  std::vector<records::NativeViewerAlarm> alarms;
  std::vector<records::NativeViewerAudit> audits;
};

// The counted records (equal to the trailer's counts). On error the lists keep what was
// appended before the failure.
Result<records::NativeEnvelopeCounts> read_viewer_envelope(
    ByteSource& stream, const records::NativeBundleManifest& manifest,
    ViewerEnvelopeRecords& records);

}  // namespace corvane::native
