/*
 * Loads the export address key once and uses it to turn unit addresses into base64 text and back.
 * ensure_export_ip_key fills `key_` from the first source that gives a key of the right size;
 * until then both encrypt_export_ip and decrypt_export_ip return the same "not initialized" error.
 * The text is the 12-byte nonce followed by the AES-256-GCM output, so decryption needs nothing
 * but the key and the text.
 */
#include "groups/export_ip.hpp"

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/crypto/aead.hpp"
#include "core/crypto/sha256.hpp"
#include "groups/text_util.hpp"
#include "platform/atomic_file.hpp"
#include "platform/utf8.hpp"
#include "platform/whole_file.hpp"

namespace corvane::groups {

namespace {

constexpr std::string_view k_no_export_ip_key =
    "export ip key not initialized; call ensure_export_ip_key first";

// The key from base64 text with white space around it, or none.
std::optional<crypto::SecureBytes> key_from_text(std::string_view text) {
  // The decoded bytes live in an ordinary buffer, so they are wiped once SecureBytes has its copy.
  // The length is not checked here; both callers compare it with k_key_size.
  auto decoded = base64_decode(trim_ascii(text));
  if (!decoded) return std::nullopt;
  crypto::SecureBytes key(*decoded);
  crypto::secure_wipe(decoded->data(), decoded->size());
  return key;
}

}  // namespace

// A failure in any step of the chain is logged and leads on to the development file instead of
// ending the call. When that fails too, `key_` stays empty, so a later call tries all sources
// again.
Status ExportIpKey::ensure_export_ip_key(const std::shared_ptr<const SecuredItems>& items) {
  if (key_.filled()) return {};
  say("[EXPORT_KEY] Starting export key initialization...");
  if (!items) {
    say("[EXPORT_KEY] Embedded IP key not available: {}", "no installation secured items");
  } else if (auto item = items->open(SecuredItemKind::export_ip_key); !item) {
    say("[EXPORT_KEY] Embedded IP key not available: {}", item.error());
  } else if (auto key = key_from_text(item->text()); !key) {
    say("[EXPORT_KEY] Failed to base64 decode embedded key");
  } else if (key->size() != k_key_size) {
    say("[EXPORT_KEY] Embedded key has wrong length: {} (expected 32)", key->size());
  } else {
    say("[EXPORT_KEY] Successfully loaded key from embedded encrypted data");
    key_.fill(*key);
    return {};
  }
  say("[EXPORT_KEY] Trying development fallback paths...");
  // Only the absolute path the installation settings name; never the working directory.
  if (items && items->dev_export_ip_key_file && items->dev_export_ip_key_file->is_absolute()) {
    const auto& path = *items->dev_export_ip_key_file;
    const bool exists = platform::file_exists(path);
    say("[EXPORT_KEY] Checking dev path: \"{}\" (exists: {})", path.string(), exists);
    if (exists) {
      if (auto content = platform::read_whole_file(path);
          content && !platform::utf8_error(*content)) {
        auto key = key_from_text(*content);
        crypto::secure_wipe(content->data(), content->size());
        if (key && key->size() == k_key_size) {
          say("[EXPORT_KEY] Successfully loaded key from dev path: \"{}\"", path.string());
          key_.fill(*key);
          return {};
        }
      }
    }
  }
  say("[EXPORT_KEY] FAILED - ipKey.b64 not found in any location");
  return Err(
      "ipKey.b64 not found - required for IP encryption. Make sure the installation's secured "
      "items hold the export address key, or that dev_key_files.export_ip_key names an "
      "absolute path to resources/export/ipKey.b64.");
}

Result<std::string> ExportIpKey::encrypt_export_ip(std::string_view address) const {
  const auto key = key_.key();
  if (!key) return Err(std::string(k_no_export_ip_key));
  // GCM must not use one nonce for two different plaintexts under one key. Hashing the address
  // into the nonce gives different addresses different nonces, short of a collision in the 12
  // bytes kept. Changing the hashed parts or their order would change the text produced for the
  // same address.
  crypto::Sha256 h;
  h.update(*key);
  const std::uint8_t one = 0x01;
  h.update(crypto::ByteView(&one, 1));
  h.update(crypto::as_bytes(address));
  const auto digest = h.finish();
  const crypto::ByteView nonce(digest.data(), crypto::k_aead_nonce_size);
  auto sealed = crypto::aes256_gcm_encrypt(*key, nonce, crypto::as_bytes(address));
  if (!sealed) return Err(fmt::format("export ip encrypt failed: {}", sealed.error()));
  crypto::Bytes all(nonce.begin(), nonce.end());
  all.insert(all.end(), sealed->begin(), sealed->end());
  return base64_encode(all);
}

Result<std::string> ExportIpKey::decrypt_export_ip(std::string_view protected_text) const {
  const auto key = key_.key();
  if (!key) return Err(std::string(k_no_export_ip_key));
  auto decoded = base64_decode(protected_text);
  if (!decoded) return Err(fmt::format("export ip base64 decode failed: {}", decoded.error()));
  // This makes sure that first() and subspan() below have bytes to cut and that something follows
  // the nonce. A remainder too short to hold a tag is left for the decryption to refuse.
  if (decoded->size() <= crypto::k_aead_nonce_size) return Err("export ip ciphertext too short");
  const crypto::ByteView all(*decoded);
  auto plain = crypto::aes256_gcm_decrypt(*key, all.first(crypto::k_aead_nonce_size),
                                          all.subspan(crypto::k_aead_nonce_size));
  if (!plain) return Err(fmt::format("export ip decrypt failed: {}", plain.error()));
  std::string out(plain->text());
  if (auto bad = platform::utf8_error(out))
    return Err(fmt::format("export ip utf8 failed: {}", *bad));
  return out;
}

}  // namespace corvane::groups
