#pragma once
// The secured items supplied with the installation: the broker's TLS material and login,
// the groups base key, the export address key and the trend servers' CA certificate. Each
// item is kept only as an AES-256-GCM ciphertext whose key is derived per item from the
// installation key material (SHA-256, then Argon2id with 64 MiB, 4 passes and 2 lanes).
//
// The installation delivers the item table and the key material as a settings file (JSON,
// see secured_items_file.hpp); nothing of it is built into the program. Opening an item
// costs one Argon2id run, so callers that need an item more than once keep the result.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include "core/crypto/bytes.hpp"
#include "core/crypto/secure_bytes.hpp"
#include "core/result.hpp"

namespace corvane::groups {

enum class SecuredItemKind : std::uint8_t {
  mqtt_ca_certificate = 1,
  mqtt_client_certificate = 2,
  mqtt_client_key = 3,
  mqtt_username = 4,
  mqtt_password = 5,
  groups_base_key = 6,
  export_ip_key = 7,
  trend_server_ca_certificate = 8,
};

inline constexpr std::size_t k_item_salt_size = 16;
inline constexpr std::size_t k_item_nonce_size = 12;
inline constexpr std::size_t k_material_primary_size = 128;
inline constexpr std::size_t k_material_secondary_size = 32;

struct SecuredItemDescriptor {
  crypto::Bytes ciphertext;  // ciphertext || 16-byte tag; empty: the item is absent
  std::array<std::uint8_t, k_item_salt_size> salt{};
  std::array<std::uint8_t, k_item_nonce_size> nonce{};
  std::uint8_t kind = 0;
};

// The fixed label of an item kind; kinds outside 1-8 share a fallback label.
std::string_view secured_item_label(std::uint8_t kind);

// The two parts of the installation key material. The 128-byte part is held masked with
// a random pad of this process and unmasked only into a wiping buffer while a key is
// derived.
class InstallationKeyMaterial {
 public:
  // Errors: "installation key material has wrong length" for parts of other sizes.
  static Result<InstallationKeyMaterial> create(crypto::ByteView primary,
                                                crypto::ByteView secondary);

  crypto::SecureBytes unmask_primary() const;
  crypto::SecureBytes secondary() const { return secondary_.clone(); }

  InstallationKeyMaterial(InstallationKeyMaterial&&) = default;
  InstallationKeyMaterial& operator=(InstallationKeyMaterial&&) = default;

 private:
  InstallationKeyMaterial() = default;
  crypto::SecureBytes masked_primary_;
  crypto::SecureBytes pad_;
  crypto::SecureBytes secondary_;
};

// Opens one item. Errors: "Embedded key data is empty (placeholder)" for an absent item,
// "Argon2 failed: {}", "Decryption failed: {}" (the cipher's text, "Error"). Every
// intermediate key buffer is wiped on every path.
Result<crypto::SecureBytes> decrypt_embedded_secret(const SecuredItemDescriptor& descriptor,
                                                    const InstallationKeyMaterial& material);

// The reverse, for the settings generator: a descriptor with a fresh salt and nonce.
Result<SecuredItemDescriptor> seal_secured_item(std::uint8_t kind, crypto::ByteView plaintext,
                                                const InstallationKeyMaterial& material);

// The installation's item table with its key material and the development key files the
// settings name (absolute paths only).
class SecuredItems {
 public:
  SecuredItems(InstallationKeyMaterial material,
               std::map<std::uint8_t, SecuredItemDescriptor> items)
      : material_(std::move(material)), items_(std::move(items)) {}

  // The item of a kind; an item the table lacks is treated as absent.
  Result<crypto::SecureBytes> open(SecuredItemKind kind) const;
  const InstallationKeyMaterial& material() const { return material_; }
  const std::map<std::uint8_t, SecuredItemDescriptor>& items() const { return items_; }

  // Development stand-ins for the base key and the export key ("baseKey.b64",
  // "ipKey.b64"), honoured only as absolute paths.
  std::optional<std::filesystem::path> dev_groups_base_key_file;
  std::optional<std::filesystem::path> dev_export_ip_key_file;

 private:
  InstallationKeyMaterial material_;
  std::map<std::uint8_t, SecuredItemDescriptor> items_;
};

}  // namespace corvane::groups
