/*
 * Seals and opens the installation's items, each under a key of its own. Both directions go
 * through `derive_item_key`, so any change to its input order, labels or parameters makes items
 * sealed earlier fail to open. `SecuredItems::open` finds the descriptor by kind and passes it on
 * with the key material, which is unmasked only for the derivation.
 */
#include "groups/secured_items.hpp"

#include <fmt/format.h>

#include "core/crypto/aead.hpp"
#include "core/crypto/argon2id.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/sha256.hpp"

namespace corvane::groups {

namespace {

// One fixed label per kind; stored items depend on them, so they never change.
constexpr std::string_view k_labels[] = {
    "corvane-unknown-v1",         // fallback, 18
    "corvane-mqtt-ca-v1",         // 1, 18
    "corvane-mqtt-cert-v1",       // 2, 20
    "corvane-mqtt-key-v1",        // 3, 19
    "corvane-mqtt-user-v1",       // 4, 20
    "corvane-mqtt-pass-v1",       // 5, 20
    "corvane-group-base-v1",      // 6, 21
    "corvane-export-ip-v1",       // 7, 20
    "corvane-trendserver-ca-v1",  // 8, 25
};
// The index is the kind, so the order matters as much as the text. The lengths catch many slips,
// but not an edit that keeps the length.
static_assert(k_labels[0].size() == 18 && k_labels[1].size() == 18 && k_labels[2].size() == 20 &&
              k_labels[3].size() == 19 && k_labels[4].size() == 20 && k_labels[5].size() == 20 &&
              k_labels[6].size() == 21 && k_labels[7].size() == 20 && k_labels[8].size() == 25);

// The memory figure is in KiB: 65536 KiB are 64 MiB.
constexpr crypto::Argon2idParams k_item_kdf{65536, 4, 2};

// Hashes primary, secondary and label joined without separators; for kind 1 that is 128 + 32 + 18
// = 178 bytes. The first two have fixed sizes, so the label's start is unambiguous.
Result<crypto::SecureBytes> derive_item_key(std::uint8_t kind, std::span<const std::uint8_t> salt,
                                            const InstallationKeyMaterial& material) {
  crypto::SecureBytes input = material.unmask_primary();
  input.append(material.secondary());
  input.append(crypto::as_bytes(secured_item_label(kind)));
  const crypto::SecureBytes password = crypto::sha256_secret(input);
  auto key = crypto::argon2id(password, salt, k_item_kdf, 32);
  if (!key) return Err(fmt::format("Argon2 failed: {}", key.error()));
  return key;
}

}  // namespace

std::string_view secured_item_label(std::uint8_t kind) {
  return kind >= 1 && kind <= 8 ? k_labels[kind] : k_labels[0];
}

Result<InstallationKeyMaterial> InstallationKeyMaterial::create(crypto::ByteView primary,
                                                                crypto::ByteView secondary) {
  // Checked first because the masking loop indexes `primary` up to the fixed size.
  if (primary.size() != k_material_primary_size || secondary.size() != k_material_secondary_size) {
    return Err("installation key material has wrong length");
  }
  auto pad = crypto::random_secret(k_material_primary_size);
  if (!pad) return Err(pad.error());
  InstallationKeyMaterial m;
  m.pad_ = std::move(*pad);
  m.masked_primary_ = crypto::SecureBytes(k_material_primary_size);
  for (std::size_t i = 0; i < k_material_primary_size; ++i) {
    // A byte 0x5A with pad byte 0x3C is held as 0x66; the same XOR in `unmask_primary` gives 0x5A
    // back.
    m.masked_primary_[i] = static_cast<std::uint8_t>(primary[i] ^ m.pad_[i]);
  }
  m.secondary_ = crypto::SecureBytes(secondary);
  return m;
}

crypto::SecureBytes InstallationKeyMaterial::unmask_primary() const {
  crypto::SecureBytes out(masked_primary_.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(masked_primary_[i] ^ pad_[i]);
  }
  return out;
}

Result<crypto::SecureBytes> decrypt_embedded_secret(const SecuredItemDescriptor& descriptor,
                                                    const InstallationKeyMaterial& material) {
  // Tested before the derivation, so an absent item costs no Argon2id run.
  if (descriptor.ciphertext.empty()) return Err("Embedded key data is empty (placeholder)");
  auto key = derive_item_key(descriptor.kind, descriptor.salt, material);
  if (!key) return Err(key.error());
  // GCM verifies the tag, so a wrong key or altered data yields an error, not garbled plaintext.
  auto plain = crypto::aes256_gcm_decrypt(*key, descriptor.nonce, descriptor.ciphertext);
  if (!plain) return Err(fmt::format("Decryption failed: {}", plain.error()));
  return plain;
}

Result<SecuredItemDescriptor> seal_secured_item(std::uint8_t kind, crypto::ByteView plaintext,
                                                const InstallationKeyMaterial& material) {
  SecuredItemDescriptor d;
  d.kind = kind;
  // The salt must be filled before the key is derived from it; opening later repeats the
  // derivation with the stored salt.
  if (auto st = crypto::fill_random(d.salt); !st) return Err(st.error());
  if (auto st = crypto::fill_random(d.nonce); !st) return Err(st.error());
  auto key = derive_item_key(kind, d.salt, material);
  if (!key) return Err(key.error());
  auto sealed = crypto::aes256_gcm_encrypt(*key, d.nonce, plaintext);
  if (!sealed) return Err(sealed.error());
  d.ciphertext = std::move(*sealed);
  return d;
}

Result<crypto::SecureBytes> SecuredItems::open(SecuredItemKind kind) const {
  const auto it = items_.find(static_cast<std::uint8_t>(kind));
  // A kind missing from the table gives the same error as an entry with empty ciphertext, so
  // callers handle one case.
  if (it == items_.end()) return Err("Embedded key data is empty (placeholder)");
  return decrypt_embedded_secret(it->second, material_);
}

}  // namespace corvane::groups
