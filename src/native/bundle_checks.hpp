#pragma once
// The rules a native export plan, a package manifest and a package passphrase must pass.
// Pure functions: the export checks a plan before it fetches anything and its manifest
// before it writes it; the opening checks a manifest and every member name.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "records/native/bundle_manifest.hpp"
#include "records/native/export_plan.hpp"

namespace corvane::native {

inline constexpr std::string_view k_native_format = "corvane-native";
inline constexpr std::uint16_t k_native_format_version = 2;
inline constexpr std::string_view k_topic_registry_member = "public/topic_registry.json";
inline constexpr std::string_view k_public_data_prefix = "public/data/";
inline constexpr std::string_view k_bundle_manifest_member = "bundle-manifest.json";
inline constexpr std::string_view k_viewer_payload_member = "private/viewer.age";
inline constexpr std::string_view k_support_payload_member = "private/support.age";
inline constexpr std::string_view k_passphrase_encryption = "age-passphrase";
inline constexpr std::string_view k_recipient_encryption = "age-x25519-recipient";
inline constexpr std::size_t k_min_passphrase_chars = 12;

enum class NativeBundleError {
  unsupported_format,
  missing_field,
  invalid_capabilities,
  duplicate_topic,
  invalid_file_entry,
  invalid_private_payload,
  invalid_recipient_binding,
  invalid_public_topic,
};

std::string_view describe(NativeBundleError error);

using BundleCheck = Result<void, NativeBundleError>;

// Format, identity, capabilities, recipient, topics, files and the day manifests.
BundleCheck validate_export_plan(const records::NativeExportPlan& plan);
// The same common rules, then the two private payload entries.
BundleCheck validate_bundle_manifest(const records::NativeBundleManifest& manifest);
// Aliases "T" + six digits of the id; no id or alias twice.
BundleCheck validate_bundle_topics(const std::vector<records::AnonymousTopic>& topics);
// Safe public names, digest texts, no path twice.
BundleCheck validate_bundle_files(const std::vector<records::NativeBundleFile>& files);
bool validate_support_payload(const records::NativeEncryptedPayload& payload);

// Not empty, no root, drive or share prefix, no "." first part, no ".." anywhere; "/" and
// "\" both separate parts.
bool validate_relative_path(std::string_view path);
// "YYYY-MM-DD/manifest.json" or "YYYY-MM-DD/chunks/topic_NNN.bin[.gz|.zst]".
bool parse_data_path(std::string_view path);
// The topic id of "chunks/topic_" + 3 to 5 digits (at most 65535) + a chunk ending.
std::optional<std::uint16_t> parse_chunk_file_name(std::string_view name);
// 64 hexadecimal digits of either case.
bool is_digest_text(std::string_view text);
// "T" followed by the id as six digits.
std::string anonymous_alias(std::uint16_t topic_id);

// Unicode scalar values, white space included. Error "<label> passphrase must contain at
// least 12 characters".
Status check_passphrase_length(std::string_view passphrase, std::string_view label);

}  // namespace corvane::native
