#pragma once
// The groups key: one 32-byte key per process that protects the groups file and the
// token store, and the legacy key of the previous generation kept for one migration.
//
// Sources, in order: a key derived with HMAC-SHA-256 from the installation's groups base
// key and the machine identifier; else the key files left by earlier runs
// ("group-key.bin", then "groups_key_v1.bin"); else, in development builds only, the
// environment variables GROUPS_KEY / GROUPS_KEY_V1; else a random key, which must be
// stored before it is used.
//
// While no migration is recorded ("group-key-derived.marker" missing), the key that
// "group-key.bin" held before the derived key replaced it stays readable in
// "group-key.legacy.bin", written (and synced) before "group-key.bin" is replaced, so a run
// that stops before the groups file is migrated loses no key.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/secure_bytes.hpp"
#include "core/result.hpp"
#include "groups/key_cell.hpp"
#include "groups/key_sealer.hpp"
#include "groups/secured_items.hpp"
#include "groups/secured_items_file.hpp"

namespace corvane::groups {

inline constexpr std::string_view k_group_key_file = "group-key.bin";
inline constexpr std::string_view k_groups_key_v1_file = "groups_key_v1.bin";
inline constexpr std::string_view k_migrated_marker_file = "group-key-derived.marker";
inline constexpr std::string_view k_legacy_key_copy_file = "group-key.legacy.bin";

// Whether GROUPS_KEY and GROUPS_KEY_V1 are honoured: development builds only.
#ifdef CORVANE_DEVELOPMENT_BUILD
inline constexpr bool k_env_keys_allowed = true;
#else
inline constexpr bool k_env_keys_allowed = false;
#endif

// Where the key sources come from; every field can be replaced in tests.
struct GroupsKeySources {
  std::shared_ptr<const SecuredItems> items;  // none: no installation items
  EnvLookup env = process_environment();
  // The machine identifier; errors carry the reason.
  std::function<Result<std::string>()> machine_id;
  bool allow_env_keys = k_env_keys_allowed;
  std::shared_ptr<KeySealer> sealer;
  // Called at named points of the procedure; an error stops it there, as a crash would.
  std::function<Status(std::string_view point)> interrupt;
};

// /etc/machine-id (trimmed, not empty), the stand-in for the registry's machine id.
Result<std::string> read_machine_id(const std::filesystem::path& path = "/etc/machine-id");

// HMAC-SHA-256 under the base key of the fixed 30-byte label followed by the identifier.
crypto::SecureBytes derive_groups_key_hmac(crypto::ByteView base_key, std::string_view machine_id);

// 32 raw bytes; 64 hexadecimal digits; or strict base64 of 32 bytes; else none.
std::optional<crypto::SecureBytes> parse_key_bytes(crypto::ByteView bytes);

class GroupsKeys {
 public:
  // Once a key is held: success at once, touching nothing. Errors: the folder's
  // creation error, a key file's read error, "Key base64 decode failed: {}",
  // "groups key file invalid length", "Failed to persist groups key: {}".
  Status ensure_groups_key(const std::filesystem::path& folder, const GroupsKeySources& sources);
  bool legacy_groups_key_available() const { return legacy_.filled(); }
  // Writes the marker, then drops the kept legacy key file.
  Status mark_key_migrated(const std::filesystem::path& folder);

  const KeyCell& current() const { return current_; }
  const KeyCell& legacy() const { return legacy_; }
  // For tests and for callers that were handed a key by other means.
  KeyCell& current_cell() { return current_; }

 private:
  Status ensure_locked(const std::filesystem::path& folder, const GroupsKeySources& sources);

  std::mutex ensure_mutex_;
  KeyCell current_;
  KeyCell legacy_;
};

}  // namespace corvane::groups
