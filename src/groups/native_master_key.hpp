#pragma once
// The dataset master key: one 32-byte key per user account for the native datasets and
// their registry, kept in the user's credential store, never in a file of ours.

#include <memory>
#include <optional>

#include "core/crypto/secure_bytes.hpp"
#include "core/result.hpp"
#include "groups/credential_store.hpp"

namespace corvane::groups {

inline constexpr std::string_view k_master_key_service = "com.corvane.korbethimal.native-datasets";
inline constexpr std::string_view k_master_key_account = "master-key-v1";

class NativeMasterKeyStore {
 public:
  virtual ~NativeMasterKeyStore() = default;
  // The key, none when no entry exists yet, or an error text.
  virtual Result<std::optional<crypto::SecureBytes>> read_native_master_key() = 0;
  virtual Status store_native_master_key(crypto::ByteView key) = 0;
};

// The entry "com.corvane.korbethimal.native-datasets" / "master-key-v1" holding the
// base64 text of the key. Errors: "Failed to access OS credential storage: {}",
// "Failed to read native dataset key from OS credential storage: {}",
// "OS credential storage contains an invalid native dataset key",
// "Failed to store native dataset key in OS credential storage: {}".
class CredentialMasterKeyStore final : public NativeMasterKeyStore {
 public:
  explicit CredentialMasterKeyStore(std::shared_ptr<CredentialStore> store)
      : store_(std::move(store)) {}
  Result<std::optional<crypto::SecureBytes>> read_native_master_key() override;
  Status store_native_master_key(crypto::ByteView key) override;

 private:
  std::shared_ptr<CredentialStore> store_;
};

}  // namespace corvane::groups
