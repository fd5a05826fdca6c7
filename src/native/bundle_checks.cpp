/*
 * Decides whether a native export plan or package manifest is acceptable and returns the first
 * broken rule as an error code. validate_common() holds the rules both share; a plan then has its
 * day manifests matched against its own topic list, and a manifest has its two encrypted payload
 * entries checked. The name parsers build on one another: a public name is the topic registry or a
 * prefixed data path, and a data path ends in a day manifest or a chunk name. No state is kept
 * between calls.
 */
#include "native/bundle_checks.hpp"

#include <array>
#include <cstdio>
#include <unordered_set>

#include "records/text_trim.hpp"

namespace corvane::native {
namespace {

using records::AnonymousTopic;
using records::NativeBundleFile;
using records::NativeEncryptedPayload;
using records::NativePayloadPurpose;

constexpr std::string_view recipient_prefix = "support-recipient-v1-";
// Compared with everything after the topic digits, so a compressed ending has to be listed whole.
constexpr std::array<std::string_view, 3> chunk_endings = {".bin", ".bin.gz", ".bin.zst"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_bundle_id(std::string_view id) {
  // The limit counts bytes, which equal characters here because only ASCII passes the loop.
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok =
        is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_recipient_key_id(std::string_view id) {
  // The prefix has 21 characters, so a valid id has exactly 85. Only lower-case hex letters pass
  // here, unlike in is_digest_text().
  if (id.size() != recipient_prefix.size() + 64 || !id.starts_with(recipient_prefix)) return false;
  for (char c : id.substr(recipient_prefix.size())) {
    if (!is_digit(c) && !(c >= 'a' && c <= 'f')) return false;
  }
  return true;
}

bool is_date_text(std::string_view text) {
  // The length is tested first, which keeps the fixed indexes in range. Only the shape counts:
  // digits around dashes at positions 4 and 7.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!is_digit(text[i])) return false;
  }
  return true;
}

bool is_public_name(std::string_view path) {
  return path == k_topic_registry_member ||
         (path.starts_with(k_public_data_prefix) &&
          parse_data_path(path.substr(k_public_data_prefix.size())));
}

// The rules a plan and a manifest share, up to and including the file list.
BundleCheck validate_common(std::string_view format, std::uint16_t version,
                            std::string_view bundle_id, std::string_view created_at,
                            std::string_view source_alias,
                            const records::NativeBundleCapabilities& capabilities,
                            const records::NativeSupportRecipientBinding& recipient,
                            const std::vector<AnonymousTopic>& topics,
                            const std::vector<NativeBundleFile>& files) {
  // The order of these checks decides which error is reported when several rules are broken.
  if (format != k_native_format || version != k_native_format_version) {
    return Err(NativeBundleError::unsupported_format);
  }
  if (!is_bundle_id(bundle_id) || records::is_blank(created_at) ||
      records::is_blank(source_alias)) {
    return Err(NativeBundleError::missing_field);
  }
  if (!capabilities.includes_restricted_support) {
    return Err(NativeBundleError::invalid_capabilities);
  }
  if (recipient.key_version == 0 || !is_recipient_key_id(recipient.recipient_key_id)) {
    return Err(NativeBundleError::invalid_recipient_binding);
  }
  if (auto checked = validate_bundle_topics(topics); !checked) return checked;
  return validate_bundle_files(files);
}

// A day topic may show nothing but its alias and fixed values: topic 42 must be named "Data Point
// T000042", and a unit, category, decimals or JSON key makes it fail, as does a nonzero threshold.
bool is_anonymous_day_topic(const records::TopicManifest& topic, std::string_view alias) {
  return topic.mqtt_topic == alias && topic.name == "Data Point " + std::string(alias) &&
         !topic.unit && !topic.category && !topic.decimals && !topic.topic_json_key &&
         topic.value_type == "f32" && topic.cov_threshold == 0.0F;
}

BundleCheck validate_day_manifests(const records::NativeExportPlan& plan) {
  for (const auto& day : plan.manifests) {
    if (!is_date_text(day.date)) return Err(NativeBundleError::invalid_public_topic);
    for (const auto& topic : day.topics) {
      const AnonymousTopic* known = nullptr;
      for (const auto& t : plan.topics) {
        if (t.topic_id == topic.topic_id) {
          known = &t;
          break;
        }
      }
      // The topic must be one the plan lists, and the expected alias comes from that list, not
      // from the day manifest.
      if (known == nullptr || !is_anonymous_day_topic(topic, known->alias)) {
        return Err(NativeBundleError::invalid_public_topic);
      }
      for (const auto& chunk : topic.chunks) {
        // The file name carries the topic id as well, so a chunk cannot be listed under another
        // topic.
        auto id = parse_chunk_file_name(chunk.file);
        if (!id || *id != topic.topic_id) return Err(NativeBundleError::invalid_public_topic);
      }
    }
  }
  return {};
}

// The viewer payload has the passphrase layer only; an inner layer, which the support payload must
// have, is refused here.
bool is_viewer_payload(const NativeEncryptedPayload& p) {
  return p.path == k_viewer_payload_member && p.purpose == NativePayloadPurpose::viewer &&
         p.size_bytes != 0 && is_digest_text(p.sha256) &&
         p.outer_encryption == k_passphrase_encryption && !p.inner_encryption;
}

}  // namespace

std::string_view describe(NativeBundleError error) {
  switch (error) {
    case NativeBundleError::unsupported_format: return "unsupported native bundle format";
    case NativeBundleError::missing_field: return "native bundle is missing a required field";
    case NativeBundleError::invalid_capabilities:
      return "native bundle contains invalid capability metadata";
    case NativeBundleError::duplicate_topic:
      return "native bundle contains duplicate topic metadata";
    case NativeBundleError::invalid_file_entry:
      return "native bundle contains an invalid file entry";
    case NativeBundleError::invalid_private_payload:
      return "native bundle contains an invalid private payload";
    case NativeBundleError::invalid_recipient_binding:
      return "native bundle contains an invalid support recipient binding";
    case NativeBundleError::invalid_public_topic:
      return "native bundle contains invalid public topic metadata";
  }
  // Reached only for a value outside the enumerators, since each of them returns above.
  return "native bundle is invalid";
}

std::string anonymous_alias(std::uint16_t topic_id) {
  // Exactly fits "T", six digits and the ending zero byte; the largest id, 65535, gives "T065535".
  char text[8];
  std::snprintf(text, sizeof text, "T%06u", static_cast<unsigned>(topic_id));
  return text;
}

BundleCheck validate_export_plan(const records::NativeExportPlan& plan) {
  if (auto checked = validate_common(plan.format, plan.version, plan.bundle_id, plan.created_at,
                                     plan.source_alias, plan.capabilities, plan.support_recipient,
                                     plan.topics, plan.files);
      !checked) {
    return checked;
  }
  return validate_day_manifests(plan);
}

BundleCheck validate_bundle_manifest(const records::NativeBundleManifest& m) {
  if (auto checked = validate_common(m.format, m.version, m.bundle_id, m.created_at, m.source_alias,
                                     m.capabilities, m.support_recipient, m.topics, m.files);
      !checked) {
    return checked;
  }
  if (!is_viewer_payload(m.viewer_payload) || !validate_support_payload(m.support_payload)) {
    return Err(NativeBundleError::invalid_private_payload);
  }
  return {};
}

BundleCheck validate_bundle_topics(const std::vector<AnonymousTopic>& topics) {
  std::unordered_set<std::uint16_t> ids;
  std::unordered_set<std::string> aliases;
  for (const auto& topic : topics) {
    // An alias that does not match its id is reported as duplicate_topic too, and then nothing is
    // inserted.
    if (topic.alias != anonymous_alias(topic.topic_id) || !ids.insert(topic.topic_id).second ||
        !aliases.insert(topic.alias).second) {
      return Err(NativeBundleError::duplicate_topic);
    }
  }
  return {};
}

BundleCheck validate_bundle_files(const std::vector<NativeBundleFile>& files) {
  std::unordered_set<std::string> paths;
  for (const auto& file : files) {
    // A source may be a public name or a data path without the public prefix, while the target
    // must be a public name.
    const bool source_ok = file.source_path == k_topic_registry_member ||
                           is_public_name(file.source_path) || parse_data_path(file.source_path);
    // The insertion stands last, so a path is recorded only after its entry has passed the other
    // checks.
    if (!validate_relative_path(file.path) || !validate_relative_path(file.source_path) ||
        !is_public_name(file.path) || !source_ok || !is_digest_text(file.sha256) ||
        !paths.insert(file.path).second) {
      return Err(NativeBundleError::invalid_file_entry);
    }
  }
  return {};
}

bool validate_support_payload(const NativeEncryptedPayload& p) {
  return p.path == k_support_payload_member && p.purpose == NativePayloadPurpose::support &&
         p.size_bytes != 0 && is_digest_text(p.sha256) &&
         p.outer_encryption == k_passphrase_encryption &&
         p.inner_encryption == std::optional<std::string>(k_recipient_encryption);
}

bool validate_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  // A drive letter such as "C:" is refused even when no slash follows it.
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return false;
  }
  bool first = true;
  std::size_t begin = 0;
  // With <= a trailing separator yields one last empty part, and substr() may start at the very
  // end. Empty parts pass, and so does "." after the first part: "a/./b" is accepted, "a/../b" is
  // not.
  while (begin <= path.size()) {
    std::size_t end = path.find_first_of("/\\", begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(begin, end - begin);
    if (part == "..") return false;
    if (first && part == ".") return false;
    first = false;
    begin = end + 1;
  }
  return true;
}

std::optional<std::uint16_t> parse_chunk_file_name(std::string_view name) {
  constexpr std::string_view prefix = "chunks/topic_";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  std::size_t digits = 0;
  std::uint32_t value = 0;
  // Reading stops at six digits, one more than allowed, so a longer number is refused below and
  // value stays under a million and cannot overflow. "chunks/topic_042.bin.gz" gives 42, while
  // 65536 is refused because it does not fit a 16-bit id.
  while (digits < name.size() && is_digit(name[digits]) && digits < 6) {
    value = value * 10 + static_cast<std::uint32_t>(name[digits] - '0');
    ++digits;
  }
  if (digits < 3 || digits > 5 || value > 65535) return std::nullopt;
  const std::string_view ending = name.substr(digits);
  for (auto accepted : chunk_endings) {
    if (ending == accepted) return static_cast<std::uint16_t>(value);
  }
  return std::nullopt;
}

bool parse_data_path(std::string_view path) {
  // Ten characters for the date and one for the slash must be there, so substr(11) cannot throw.
  // An empty rest matches neither form and fails.
  if (path.size() < 11 || !is_date_text(path.substr(0, 10)) || path[10] != '/') return false;
  const std::string_view rest = path.substr(11);
  return rest == "manifest.json" || parse_chunk_file_name(rest).has_value();
}

bool is_digest_text(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!is_digit(c) && !(c >= 'a' && c <= 'f') && !(c >= 'A' && c <= 'F')) return false;
  }
  return true;
}

Status check_passphrase_length(std::string_view passphrase, std::string_view label) {
  std::size_t chars = 0;
  std::size_t offset = 0;
  // Counting stops at the minimum, so a long passphrase is not read to its end. Code points count,
  // not bytes: six two-byte letters take 12 bytes but count as 6 and fail.
  while (offset < passphrase.size() && chars < k_min_passphrase_chars) {
    (void)records::next_code_point(passphrase, offset);
    ++chars;
  }
  if (chars >= k_min_passphrase_chars) return {};
  return Err(std::string(label) + " passphrase must contain at least " +
             std::to_string(k_min_passphrase_chars) + " characters");
}

}  // namespace corvane::native
