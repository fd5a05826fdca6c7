/*
 * Seals a key for storage in a file and opens it again, using a second key kept in the credential
 * store. Sealing creates that second key when the store has none. Opening never does, because a
 * fresh key could not open content sealed before. Both directions rely on the same marker and the
 * same byte layout, so these must change together.
 */
#include "groups/key_sealer.hpp"

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/crypto/aead.hpp"
#include "core/crypto/random.hpp"

namespace corvane::groups {

namespace {
// Marks sealed content and is also passed to the cipher on both sides, so content sealed under one
// marker does not open under another.
constexpr std::string_view k_magic = "CVSEAL01";
constexpr std::string_view k_seal_service = "com.corvane.korbethimal.groups";
constexpr std::string_view k_seal_account = "group-key-seal-v1";
}  // namespace

Result<std::optional<crypto::SecureBytes>> CredentialKeySealer::sealing_key(bool create) {
  auto entry = store_->read(k_seal_service, k_seal_account);
  if (!entry) return Err(fmt::format("credential store: {}", entry.error().text));
  if (entry->has_value()) {
    auto decoded = base64_decode((*entry)->text());
    if (!decoded || decoded->size() != 32)
      return Err("credential store holds an invalid sealing key");
    // The key is copied into the wiping holder first, then the plain decoded bytes are cleared.
    crypto::SecureBytes key(*decoded);
    crypto::secure_wipe(decoded->data(), decoded->size());
    return std::optional<crypto::SecureBytes>(std::move(key));
  }
  if (!create) return std::optional<crypto::SecureBytes>();
  auto key = crypto::random_secret(32);
  if (!key) return Err(key.error());
  std::string text = base64_encode(key->view());
  auto written = store_->write(k_seal_service, k_seal_account, crypto::as_bytes(text));
  // The text is the key in readable form, so it is cleared before the result is looked at, on
  // failure as well.
  crypto::secure_wipe(text.data(), text.size());
  // A key the store did not accept is never handed out: content sealed with it could not be opened
  // later.
  if (!written) return Err(fmt::format("credential store: {}", written.error().text));
  return std::optional<crypto::SecureBytes>(std::move(*key));
}

Result<std::string> CredentialKeySealer::seal(crypto::ByteView key) {
  auto sealing = sealing_key(true);
  if (!sealing) return Err(sealing.error());
  auto nonce = crypto::random_bytes(crypto::k_aead_nonce_size);
  if (!nonce) return Err(nonce.error());
  // The double dereference is valid because a call with `create` set gives either a key or an
  // error.
  auto sealed = crypto::aes256_gcm_encrypt(**sealing, *nonce, key, crypto::as_bytes(k_magic));
  if (!sealed) return Err(sealed.error());
  std::string out(k_magic);
  out.append(nonce->begin(), nonce->end());
  out.append(sealed->begin(), sealed->end());
  return out;
}

// With the sizes in the header the minimum is 8 + 12 + 16 = 36 bytes, and a sealed 32-byte key
// takes 68.
bool is_sealed_key_content(std::string_view content) {
  const std::size_t min = k_magic.size() + crypto::k_aead_nonce_size + crypto::k_aead_tag_size;
  return content.size() >= min && content.substr(0, k_magic.size()) == k_magic;
}

Result<std::optional<crypto::SecureBytes>> CredentialKeySealer::unseal(std::string_view content) {
  if (!is_sealed_key_content(content)) return std::optional<crypto::SecureBytes>();
  auto sealing = sealing_key(false);
  if (!sealing) return Err(sealing.error());
  if (!sealing->has_value()) return Err("credential store holds no sealing key for it");
  const auto bytes = crypto::as_bytes(content);
  // The length check above keeps both cuts in range: the nonce starts at byte 8, the ciphertext
  // with its tag at byte 20.
  const auto nonce = bytes.subspan(k_magic.size(), crypto::k_aead_nonce_size);
  const auto sealed = bytes.subspan(k_magic.size() + crypto::k_aead_nonce_size);
  auto plain = crypto::aes256_gcm_decrypt(**sealing, nonce, sealed, crypto::as_bytes(k_magic));
  // GCM cannot tell a wrong key from changed bytes, so both end here.
  if (!plain) return Err("credential store holds another sealing key");
  return std::optional<crypto::SecureBytes>(std::move(*plain));
}

}  // namespace corvane::groups
