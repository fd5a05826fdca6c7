/*
 * Builds a fresh manifest from the caller's values and the fixed format, version and payload
 * entries.
 */
#include "records/native/bundle_manifest.hpp"

namespace corvane::records {

NativeBundleManifest create_native_bundle_manifest(std::string bundle_id, std::string created_at,
                                                   std::string source_alias,
                                                   NativeBundleCapabilities capabilities,
                                                   NativeSupportRecipientBinding binding) {
  NativeBundleManifest m;
  m.format = "corvane-native";
  m.version = 2;
  m.bundle_id = std::move(bundle_id);
  m.created_at = std::move(created_at);
  m.source_alias = std::move(source_alias);
  m.capabilities = capabilities;
  m.support_recipient = std::move(binding);
  // The values follow the member order of NativeEncryptedPayload, so reordering that struct breaks
  // both entries. The viewer entry has no inner encryption, so its key is left out when written;
  // the support entry names two layers.
  m.viewer_payload = {"private/viewer.age", NativePayloadPurpose::viewer, 0, "", "age-passphrase",
                      std::nullopt};
  m.support_payload = {"private/support.age", NativePayloadPurpose::support, 0, "",
                       "age-passphrase",      "age-x25519-recipient"};
  return m;
}

}  // namespace corvane::records
