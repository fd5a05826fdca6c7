/*
 * Builds what the code under test needs to find a groups key: sealed items, an environment, a
 * machine id and a sealer over a store chosen by the test. The items are sealed under fresh random
 * keys at each call, so tests can compare only what is opened from them, not the sealed bytes. The
 * parts come together in one struct, whose fields a test may still change before using it.
 */
#pragma once
// Shared set-up of the groups tests: installation items made at run time, a controlled
// environment, and key protection backed by memory.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/base64.hpp"
#include "core/crypto/random.hpp"
#include "groups/credential_store.hpp"
#include "groups/groups_key.hpp"
#include "groups/key_sealer.hpp"
#include "groups/secured_items.hpp"
#include "platform/atomic_file.hpp"

namespace corvane::groups::testing {

// A file as another program (or an earlier version) would leave it: 0600, whole.
inline Status write_test_file(const std::filesystem::path& path, std::string_view content) {
  return platform::write_file_atomically(path, content, {.mode = 0600});
}

inline crypto::SecureBytes random_key() { return std::move(*crypto::random_secret(32)); }

// Base64 turns a 32-byte key into 44 characters.
inline std::string key_text(crypto::ByteView key) { return base64_encode(key); }

// Installation items holding the given plaintexts by kind.
inline std::shared_ptr<SecuredItems> make_items(
    const std::map<SecuredItemKind, std::string>& plain) {
  auto primary = random_key();
  // The items are given the material made here, not the primary key, which is a local and goes
  // away on return.
  auto material = std::move(
      *InstallationKeyMaterial::create(*crypto::random_bytes(k_material_primary_size), primary));
  std::map<std::uint8_t, SecuredItemDescriptor> items;
  for (const auto& [kind, text] : plain) {
    // Each text is sealed with the same material that is handed over below, otherwise the items
    // could not be opened.
    auto d = seal_secured_item(static_cast<std::uint8_t>(kind), crypto::as_bytes(text), material);
    items.emplace(static_cast<std::uint8_t>(kind), std::move(*d));
  }
  // The material is moved only now, after the loop has finished using it. An empty map gives valid
  // material with no items.
  return std::make_shared<SecuredItems>(std::move(material), std::move(items));
}

struct FakeEnv {
  std::map<std::string, std::string> values;
  // The lookup holds its own copy of the values. Later changes to the map do not reach a lookup
  // already handed out, and it may outlive this object.
  EnvLookup lookup() const {
    return [v = values](std::string_view name) -> std::optional<std::string> {
      const auto it = v.find(std::string(name));
      // An unset name gives nullopt, while a name set to an empty text gives that empty text.
      if (it == v.end()) return std::nullopt;
      return it->second;
    };
  }
};

// A sealer whose store refuses every write.
class BrokenStore final : public CredentialStore {
 public:
  CredentialResult<std::optional<crypto::SecureBytes>> read(std::string_view,
                                                            std::string_view) override {
    // A successful read that finds nothing, so a test gets as far as the write before anything
    // fails.
    return std::optional<crypto::SecureBytes>();
  }
  CredentialResult<bool> write(std::string_view, std::string_view, crypto::ByteView) override {
    return Err(CredentialError{false, "disk full"});
  }
  // This is a successful answer of "no entries", not an error.
  CredentialResult<bool> has_entries() override { return false; }
  std::string name() const override { return "broken"; }
};

inline GroupsKeySources sources_with(std::shared_ptr<const SecuredItems> items,
                                     std::shared_ptr<CredentialStore> store, FakeEnv env = {},
                                     std::optional<std::string> machine_id = "machine-1") {
  GroupsKeySources s;
  s.items = std::move(items);
  s.env = env.lookup();
  // Passing nullopt as the machine id turns this source into an error. The lambda keeps its own
  // copy because it is called after this function returns.
  s.machine_id = [machine_id]() -> Result<std::string> {
    if (machine_id) return *machine_id;
    return Err("no machine id here");
  };
  // Switched on for every caller. A test that needs it off has to clear it on the returned struct.
  s.allow_env_keys = true;
  s.sealer = std::make_shared<CredentialKeySealer>(std::move(store));
  return s;
}

}  // namespace corvane::groups::testing
