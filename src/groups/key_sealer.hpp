#pragma once
// The per-user protection of the key file "group-key.bin": the key is sealed with
// AES-256-GCM under a sealing key that lives in the user's credential store, so the file
// opens only for the user whose store holds that key. Sealed content is
// "CVSEAL01" || nonce (12) || ciphertext (32) || tag (16).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.hpp"
#include "core/result.hpp"
#include "groups/credential_store.hpp"

namespace corvane::groups {

// Whether `content` has the form of sealed content (it may still not open).
bool is_sealed_key_content(std::string_view content);

class KeySealer {
 public:
  virtual ~KeySealer() = default;
  virtual Result<std::string> seal(crypto::ByteView key) = 0;
  // None when `content` is not sealed content; the unsealed bytes when this user's store
  // opens it; an error, naming the store, when it is sealed content that cannot be opened
  // (the store cannot be reached, holds no sealing key, or another one).
  virtual Result<std::optional<crypto::SecureBytes>> unseal(std::string_view content) = 0;
};

class CredentialKeySealer final : public KeySealer {
 public:
  explicit CredentialKeySealer(std::shared_ptr<CredentialStore> store) : store_(std::move(store)) {}
  Result<std::string> seal(crypto::ByteView key) override;
  Result<std::optional<crypto::SecureBytes>> unseal(std::string_view content) override;

 private:
  // The sealing key, created and stored on first use when `create` is set.
  Result<std::optional<crypto::SecureBytes>> sealing_key(bool create);

  std::shared_ptr<CredentialStore> store_;
};

}  // namespace corvane::groups
