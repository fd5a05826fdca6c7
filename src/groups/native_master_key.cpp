/*
 * Reads and writes the dataset master key as base64 text in one credential store entry. An absent
 * entry is a normal answer, while an unreachable store and an unusable entry are errors, so a
 * caller can tell a first use from a failure. Temporary copies of the key are wiped on both paths.
 */
#include "groups/native_master_key.hpp"

#include <fmt/format.h>

#include "core/base64.hpp"

namespace corvane::groups {

Result<std::optional<crypto::SecureBytes>> CredentialMasterKeyStore::read_native_master_key() {
  auto entry = store_->read(k_master_key_service, k_master_key_account);
  if (!entry) {
    // The flag separates a store that cannot be reached from one that answered with a failure.
    const auto& e = entry.error();
    if (e.unavailable)
      return Err(fmt::format("Failed to access OS credential storage: {}", e.text));
    return Err(
        fmt::format("Failed to read native dataset key from OS credential storage: {}", e.text));
  }
  if (!entry->has_value()) return std::optional<crypto::SecureBytes>();
  auto decoded = base64_decode((*entry)->text());
  if (!decoded) return Err("OS credential storage contains an invalid native dataset key");
  crypto::SecureBytes key(*decoded);
  // Wiped before the length check, so a key of the wrong length is cleared too.
  crypto::secure_wipe(decoded->data(), decoded->size());
  if (key.size() != 32) return Err("OS credential storage contains an invalid native dataset key");
  return std::optional<crypto::SecureBytes>(std::move(key));
}

Status CredentialMasterKeyStore::store_native_master_key(crypto::ByteView key) {
  std::string text = base64_encode(key);
  auto written = store_->write(k_master_key_service, k_master_key_account, crypto::as_bytes(text));
  // Cleared before the result is examined, so the failure path leaves no readable copy in this
  // string.
  crypto::secure_wipe(text.data(), text.size());
  if (!written) {
    const auto& e = written.error();
    if (e.unavailable)
      return Err(fmt::format("Failed to access OS credential storage: {}", e.text));
    return Err(
        fmt::format("Failed to store native dataset key in OS credential storage: {}", e.text));
  }
  return {};
}

}  // namespace corvane::groups
