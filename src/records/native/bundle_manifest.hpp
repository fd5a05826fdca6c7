/*
 * Models a package manifest as a tree of records, and the smaller request for a private payload.
 * create_native_bundle_manifest fills in everything but the topics and files, which start empty
 * and are left to the caller. Each describe_record overload here uses snake_case keys equal to the
 * member names, and nested records are described by their own overloads, partly in the included
 * headers.
 */
#pragma once
// The table of contents of a native package ("bundle-manifest.json") and the request
// body that asks a trend server for a private payload.

#include <cstdint>
#include <string>
#include <vector>

#include "records/native/bundle_entries.hpp"
#include "records/native/day_manifest.hpp"
#include "records/record.hpp"

namespace corvane::records {

// The flags are independent and start false. Creating a manifest copies them as given, without
// comparing them with its topics or files.
struct NativeBundleCapabilities {
  bool includes_alarm_history = false;
  bool includes_audit_history = false;
  bool includes_restricted_support = false;
};

// Shared by the manifest and the payload request, so a change to this record alters the JSON of
// both.
struct NativeSupportRecipientBinding {
  std::uint32_t key_version = 0;
  std::string recipient_key_id;
};

struct NativeBundleManifest {
  std::string format;
  // Stays 0 in a default-built manifest; only create_native_bundle_manifest sets the format text
  // and version 2.
  std::uint16_t version = 0;
  std::string bundle_id;
  std::string created_at;
  std::string source_alias;
  NativeBundleCapabilities capabilities;
  NativeSupportRecipientBinding support_recipient;
  std::vector<AnonymousTopic> topics;
  std::vector<NativeBundleFile> files;
  // In a default-built manifest both payload entries have the purpose viewer, the initialiser of
  // NativeEncryptedPayload. The support entry gets its own purpose from
  // create_native_bundle_manifest.
  NativeEncryptedPayload viewer_payload;
  NativeEncryptedPayload support_payload;
};

// Written only, compact.
struct NativePayloadRequest {
  std::string bundle_id;
  std::string created_at;
  NativeSupportRecipientBinding support_recipient;
  bool include_audit_history = false;
};

// A new manifest: format "corvane-native", version 2, empty topic and file lists, and the
// two payload entries with their fixed paths and encryptions, size 0 and empty digest.
NativeBundleManifest create_native_bundle_manifest(std::string bundle_id, std::string created_at,
                                                   std::string source_alias,
                                                   NativeBundleCapabilities capabilities,
                                                   NativeSupportRecipientBinding binding);

inline auto describe_record(std::type_identity<NativeBundleCapabilities>) {
  using R = NativeBundleCapabilities;
  return record<R>("NativeBundleCapabilities",
                   field("includes_alarm_history", &R::includes_alarm_history),
                   field("includes_audit_history", &R::includes_audit_history),
                   field("includes_restricted_support", &R::includes_restricted_support));
}

inline auto describe_record(std::type_identity<NativeSupportRecipientBinding>) {
  using R = NativeSupportRecipientBinding;
  return record<R>("NativeSupportRecipientBinding", field("key_version", &R::key_version),
                   field("recipient_key_id", &R::recipient_key_id));
}

inline auto describe_record(std::type_identity<NativeBundleManifest>) {
  using R = NativeBundleManifest;
  // The quoted keys, not the member names, fix the layout of the written file: a member can be
  // renamed freely, a key cannot.
  return record<R>("NativeBundleManifest", field("format", &R::format),
                   field("version", &R::version), field("bundle_id", &R::bundle_id),
                   field("created_at", &R::created_at), field("source_alias", &R::source_alias),
                   field("capabilities", &R::capabilities),
                   field("support_recipient", &R::support_recipient), field("topics", &R::topics),
                   field("files", &R::files), field("viewer_payload", &R::viewer_payload),
                   field("support_payload", &R::support_payload));
}

inline auto describe_record(std::type_identity<NativePayloadRequest>) {
  using R = NativePayloadRequest;
  // The key include_audit_history differs by one letter from includes_audit_history in the
  // capabilities. They are separate flags in separate records, and nothing here copies one to the
  // other.
  return record<R>("NativePayloadRequest", field("bundle_id", &R::bundle_id),
                   field("created_at", &R::created_at),
                   field("support_recipient", &R::support_recipient),
                   field("include_audit_history", &R::include_audit_history));
}

}  // namespace corvane::records
