#pragma once
// The export address key and the protected unit addresses of export files: AES-256-GCM
// with a nonce derived from key and address (the first 12 bytes of
// SHA-256(key || 0x01 || address)), so one address always gives one text under one key.
// Decrypted addresses are never logged.

#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "groups/key_cell.hpp"
#include "groups/secured_items.hpp"

namespace corvane::groups {

class ExportIpKey {
 public:
  // Success at once when held. Sources: the installation's item of kind 7, then the
  // development key file the settings name (absolute path only). Error:
  // "ipKey.b64 not found - required for IP encryption. …".
  Status ensure_export_ip_key(const std::shared_ptr<const SecuredItems>& items);

  Result<std::string> encrypt_export_ip(std::string_view address) const;
  Result<std::string> decrypt_export_ip(std::string_view protected_text) const;

  KeyCell& cell() { return key_; }

 private:
  KeyCell key_;
};

}  // namespace corvane::groups
