#pragma once
// The rules every record of a viewer envelope must pass as the reader meets it: the
// header against the package manifest, topics against the public topic registry, alarm
// and audit texts, the record counts and the trailer. Pure functions; the topic check and
// the count update a value the caller owns.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/result.hpp"
#include "records/native/bundle_manifest.hpp"
#include "records/native/envelope_records.hpp"

namespace corvane::native {

using TopicRegistry = std::unordered_map<std::uint16_t, std::string>;

Status check_envelope_header(const records::NativeEnvelopeHeader& header,
                             records::NativePayloadPurpose expected);
Status check_envelope_manifest(const records::NativeEnvelopeHeader& header,
                               records::NativePayloadPurpose expected,
                               const records::NativeBundleManifest& manifest);
Result<TopicRegistry> check_topic_registry(const std::vector<records::AnonymousTopic>& topics);
Status check_viewer_topic(const records::NativeViewerTopic& topic, const TopicRegistry& registry,
                          std::unordered_set<std::uint16_t>& seen);
Status check_viewer_alarm(const records::NativeViewerAlarm& alarm, const TopicRegistry& registry,
                          bool sequence_is_new);
Status check_viewer_audit(const records::NativeViewerAudit& audit, const TopicRegistry& registry,
                          bool sequence_is_new);
// Kinds 0 to 6: topics, alarms, audits, snapshots, trend_status, operations, invalid_data.
Status count_envelope_record(records::NativeEnvelopeCounts& counts, int kind);
Status check_envelope_trailer(const records::NativeEnvelopeHeader& header,
                              const records::NativeEnvelopeCounts& counted,
                              const records::NativeEnvelopeTrailer& trailer);
Status check_topics_complete(const std::unordered_set<std::uint16_t>& seen,
                             const TopicRegistry& registry);

// Trimmed, not empty, at most `max_chars` characters, no control character, no slash or
// backslash, and not an IPv4 or hardware address.
bool is_safe_display_text(std::string_view text, std::size_t max_chars);
// Absent, or trimmed, not empty, at most `max_chars` characters and no control character.
bool is_printable_text(const std::optional<std::string>& text, std::size_t max_chars);

}  // namespace corvane::native
