/*
 * Checks the parts of an envelope against each other and against the package manifest and public
 * topic list. The calls fit together in this order: the header, the registry from
 * check_topic_registry(), each record with its own check and count_envelope_record(), and last the
 * trailer and check_topics_complete(). The set of seen topic ids and the running counts link these
 * calls and belong to the caller, since nothing is kept here.
 */
#include "native/bundle_envelope_checks.hpp"

#include <limits>

#include "native/bundle_checks.hpp"
#include "records/text_trim.hpp"

namespace corvane::native {
namespace {

using records::NativePayloadPurpose;

// There is one text per record kind, so the error does not tell which field failed.
constexpr std::string_view bad_topic = "viewer envelope contains invalid topic metadata";
constexpr std::string_view bad_alarm = "viewer envelope contains invalid alarm metadata";
constexpr std::string_view bad_audit = "viewer envelope contains invalid audit metadata";

// Trimmed text within its length, without control characters.
bool is_clean_text(std::string_view raw, std::size_t max_chars) {
  const std::string_view text = records::trim_white_space(raw);
  if (text.empty()) return false;
  std::size_t chars = 0;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::int32_t c = records::next_code_point(text, offset);
    if (++chars > max_chars) return false;
    // Covers tabs and line breaks inside the text, DEL (0x7F) and the C1 controls up to 0x9F.
    if ((c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

std::vector<std::string_view> split_any(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find_first_of(separators, begin);
    // Empty parts are kept, so "1..2" yields three parts, and the address checks can refuse a
    // doubled separator.
    parts.push_back(text.substr(begin, end == std::string_view::npos ? end : end - begin));
    if (end == std::string_view::npos) return parts;
    begin = end + 1;
  }
}

bool is_ipv4_address(std::string_view text) {
  const auto parts = split_any(text, ".");
  if (parts.size() != 4) return false;
  for (std::string_view part : parts) {
    // One leading plus sign is allowed, so a part written "+10" counts as 10.
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return false;
    unsigned value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Tested after each digit, so value never exceeds 2559 and cannot overflow, however long the
      // part is.
      if (value > 255) return false;
    }
  }
  return true;
}

bool is_hardware_address(std::string_view text) {
  const auto parts = split_any(text, ":-");
  if (parts.size() != 6) return false;
  for (std::string_view part : parts) {
    if (part.size() != 2) return false;
    for (char c : part) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex) return false;
    }
  }
  return true;
}

bool names_registry_alias(const std::optional<std::string>& alias, const TopicRegistry& registry) {
  if (!alias) return true;
  // The registry is keyed by id, so an alias has to be searched for.
  for (const auto& [id, known] : registry) {
    if (known == *alias) return true;
  }
  return false;
}

bool optional_display(const std::optional<std::string>& text, std::size_t max_chars) {
  return !text || is_safe_display_text(*text, max_chars);
}

}  // namespace

bool is_safe_display_text(std::string_view raw, std::size_t max_chars) {
  if (!is_clean_text(raw, max_chars)) return false;
  const std::string_view text = records::trim_white_space(raw);
  // Refusing both slashes keeps paths and URLs out; the address tests below apply to the trimmed
  // text as a whole.
  if (text.find_first_of("/\\") != std::string_view::npos) return false;
  return !is_ipv4_address(text) && !is_hardware_address(text);
}

bool is_printable_text(const std::optional<std::string>& text, std::size_t max_chars) {
  // Looser than is_safe_display_text(): slashes and addresses pass, as a client address needs.
  return !text || is_clean_text(*text, max_chars);
}

Status check_envelope_header(const records::NativeEnvelopeHeader& h,
                             NativePayloadPurpose expected) {
  if (h.format != k_native_format || h.version != k_native_format_version ||
      h.purpose != expected || h.bundle_id.empty() || records::is_blank(h.provenance.created_at) ||
      records::is_blank(h.provenance.source_alias)) {
    return Err("invalid native envelope header");
  }
  const auto& c = h.expected_counts;
  // Only a viewer envelope must declare zero for these four counts; a support envelope may carry
  // such records.
  if (expected == NativePayloadPurpose::viewer &&
      (c.snapshots != 0 || c.trend_status != 0 || c.operations != 0 || c.invalid_data != 0)) {
    return Err("viewer envelope declares restricted support records");
  }
  return {};
}

Status check_envelope_manifest(const records::NativeEnvelopeHeader& header,
                               NativePayloadPurpose expected,
                               const records::NativeBundleManifest& manifest) {
  if (auto checked = check_envelope_header(header, expected); !checked) return checked;
  if (header.bundle_id != manifest.bundle_id ||
      header.provenance.created_at != manifest.created_at ||
      header.provenance.source_alias != manifest.source_alias) {
    return Err("native envelope does not match the package manifest");
  }
  return {};
}

Result<TopicRegistry> check_topic_registry(const std::vector<records::AnonymousTopic>& topics) {
  TopicRegistry registry;
  for (const auto& topic : topics) registry[topic.topic_id] = topic.alias;
  // A repeated id overwrites its earlier entry and leaves the registry smaller: ids 1, 2, 2 give
  // two entries for three topics.
  if (registry.size() < topics.size()) {
    return Err("public topic registry contains duplicate topic IDs");
  }
  return registry;
}

Status check_viewer_topic(const records::NativeViewerTopic& topic, const TopicRegistry& registry,
                          std::unordered_set<std::uint16_t>& seen) {
  const auto known = registry.find(topic.topic_id);
  if (known == registry.end() || known->second != topic.alias) return Err(std::string(bad_topic));
  // The id is recorded before the texts are checked, so a topic refused below still stays in seen.
  if (!seen.insert(topic.topic_id).second) return Err(std::string(bad_topic));
  if (!is_safe_display_text(topic.viewer_name, 200) || !optional_display(topic.unit, 64) ||
      !is_safe_display_text(topic.value_type, 64) || !optional_display(topic.category, 64)) {
    return Err(std::string(bad_topic));
  }
  return {};
}

Status check_viewer_alarm(const records::NativeViewerAlarm& alarm, const TopicRegistry& registry,
                          bool sequence_is_new) {
  // The caller tracks which sequence numbers were used and passes the answer in; 0 is refused even
  // when new.
  if (!sequence_is_new || alarm.sequence == 0 || !is_safe_display_text(alarm.label, 200) ||
      !names_registry_alias(alarm.topic_alias, registry) ||
      !is_printable_text(alarm.description, 500)) {
    return Err(std::string(bad_alarm));
  }
  return {};
}

Status check_viewer_audit(const records::NativeViewerAudit& audit, const TopicRegistry& registry,
                          bool sequence_is_new) {
  // The actor fields must be safe display text, while the action, change and client texts need
  // only be printable.
  if (!sequence_is_new || audit.sequence == 0 || !optional_display(audit.actor_display, 200) ||
      !optional_display(audit.actor_rank, 64) ||
      !names_registry_alias(audit.target_alias, registry) ||
      !is_printable_text(audit.action_label, 300) || !is_printable_text(audit.change, 500) ||
      !is_printable_text(audit.client, 200) || !is_printable_text(audit.client_address, 255)) {
    return Err(std::string(bad_audit));
  }
  return {};
}

Status count_envelope_record(records::NativeEnvelopeCounts& counts, int kind) {
  // kind is an index into this array, so the order here is the numbering callers use: 0 is topics,
  // 3 snapshots, 6 invalid_data. Reordering it would count records under the wrong field.
  std::uint64_t* counters[] = {&counts.topics,      &counts.alarms,       &counts.audits,
                               &counts.snapshots,   &counts.trend_status, &counts.operations,
                               &counts.invalid_data};
  if (kind < 0 || kind > 6) return Err("native envelope record count overflow");
  std::uint64_t& counter = *counters[kind];
  // Tested before adding, because an unsigned counter would wrap to 0 without an error.
  if (counter == std::numeric_limits<std::uint64_t>::max()) {
    return Err("native envelope record count overflow");
  }
  ++counter;
  return {};
}

Status check_envelope_trailer(const records::NativeEnvelopeHeader& header,
                              const records::NativeEnvelopeCounts& counted,
                              const records::NativeEnvelopeTrailer& trailer) {
  // The trailer's counts must equal both the announced and the counted ones: with 5 alarms
  // announced and 5 in the trailer but 4 read, the check fails.
  if (trailer.bundle_id != header.bundle_id || trailer.purpose != header.purpose ||
      trailer.counts != header.expected_counts || trailer.counts != counted) {
    return Err("native envelope trailer does not match its header or records");
  }
  return {};
}

Status check_topics_complete(const std::unordered_set<std::uint16_t>& seen,
                             const TopicRegistry& registry) {
  // Equal sizes alone would let ids 1 and 3 stand for 1 and 2, so the loop also looks up each
  // registry id; together they prove the sets equal.
  if (seen.size() != registry.size()) return Err("native envelope topic records are incomplete");
  for (const auto& [id, alias] : registry) {
    if (!seen.contains(id)) return Err("native envelope topic records are incomplete");
  }
  return {};
}

}  // namespace corvane::native
