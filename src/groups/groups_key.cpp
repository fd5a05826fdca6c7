/*
 * Finds or makes the groups key and keeps it in `current_`, with a key of the previous generation
 * in `legacy_` while a migration is open. The preferred key is derived from a base key and a
 * machine id; without either, the key comes from the stored files, then the environment if
 * allowed, then random bytes. Key files are written sealed. mark_key_migrated closes the
 * migration, after which ensure_locked no longer looks for an old key.
 */
#include "groups/groups_key.hpp"

#include <system_error>

#include "core/base64.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/sha256.hpp"
#include "core/hex.hpp"
#include "groups/text_util.hpp"
#include "platform/atomic_file.hpp"
#include "platform/utf8.hpp"
#include "platform/whole_file.hpp"

namespace corvane::groups {

namespace fs = std::filesystem;
using platform::file_exists;
using platform::read_whole_file;

namespace {

// Every stored groups file depends on this label: it never changes.
constexpr std::string_view k_derivation_label = "corvane-groups-key-machine-v1:";
// Stops the build when an edit changes the label's length; an edit that keeps 30 characters would
// still pass.
static_assert(k_derivation_label.size() == 30);

struct KeyFiles {
  fs::path group_key;
  // Read as a source but never written, so a key found here needs no extra copy.
  fs::path v1;
  // Only the presence of this file counts; its content is not read.
  fs::path marker;
  // Holds the old key from the moment "group_key" is about to be replaced until mark_key_migrated
  // removes it.
  fs::path legacy_copy;
};

KeyFiles key_files(const fs::path& folder) {
  return {folder / k_group_key_file, folder / k_groups_key_v1_file, folder / k_migrated_marker_file,
          folder / k_legacy_key_copy_file};
}

// Lets the sources stop the run at a named point; with no hook set the run goes on.
Status interrupted(const GroupsKeySources& sources, std::string_view point) {
  return sources.interrupt ? sources.interrupt(point) : Status();
}

// The content of a key file after the per-user protection has opened it (unchanged when
// it is not sealed content). Sealed content this user's store cannot open is an error.
Result<crypto::SecureBytes> opened(const GroupsKeySources& sources, std::string_view content) {
  if (sources.sealer) {
    auto unsealed = sources.sealer->unseal(content);
    if (!unsealed) return Err(unsealed.error());
    if (unsealed->has_value()) return std::move(**unsealed);
  }
  return crypto::SecureBytes::from_text(content);
}

// What a key file holds by parse_key_bytes. `sealed_unopened` is set for a file whose
// sealed content this user's store cannot open.
std::optional<crypto::SecureBytes> parsed_key_file(const GroupsKeySources& sources,
                                                   const fs::path& path,
                                                   bool* sealed_unopened = nullptr) {
  if (!file_exists(path)) return std::nullopt;
  auto content = read_whole_file(path);
  if (!content) return std::nullopt;
  auto bytes = opened(sources, *content);
  crypto::secure_wipe(content->data(), content->size());
  if (!bytes) {
    if (sealed_unopened != nullptr) *sealed_unopened = true;
    return std::nullopt;
  }
  return parse_key_bytes(*bytes);
}

// Refuses to write without a sealer, so a key is never stored unprotected. ensure_locked can live
// with that failure for a derived key but not for a random one.
Status write_sealed(const GroupsKeySources& sources, const fs::path& path, crypto::ByteView key) {
  if (!sources.sealer) return Err("no key protection available");
  auto sealed = sources.sealer->seal(key);
  if (!sealed) return Err(sealed.error());
  auto st = platform::write_file_atomically(path, *sealed, {.mode = 0600});
  crypto::secure_wipe(sealed->data(), sealed->size());
  return st;
}

// Trimming lets key text end in a line break: 44 base64 characters plus a newline are 45 bytes,
// and the 44 left decode to 32.
std::optional<crypto::SecureBytes> trimmed_key_text(crypto::ByteView bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return parse_key_bytes(crypto::as_bytes(trim_ascii(text)));
}

std::optional<crypto::SecureBytes> find_base_key(const GroupsKeySources& sources) {
  if (!sources.items) return std::nullopt;
  if (auto item = sources.items->open(SecuredItemKind::groups_base_key)) {
    if (auto key = trimmed_key_text(*item)) return key;
  }
  // The development stand-in, only from an absolute path the settings name.
  if (const auto& dev = sources.items->dev_groups_base_key_file; dev && dev->is_absolute()) {
    if (file_exists(*dev)) {
      if (auto content = read_whole_file(*dev); content && !platform::utf8_error(*content)) {
        auto key = trimmed_key_text(crypto::as_bytes(*content));
        crypto::secure_wipe(content->data(), content->size());
        if (key) return key;
      }
    }
  }
  return std::nullopt;
}

// The result goes into the derived key, so the same machine must give the same text on every run.
// The "hostname:" prefix keeps a name from the environment distinct from a machine id with the
// same text. None sends ensure_locked to its fallback sources.
std::optional<std::string> find_machine_id(const GroupsKeySources& sources) {
  if (sources.machine_id) {
    auto id = sources.machine_id();
    if (id) return *id;
    say("[ENCRYPTION] Failed to read machine id: {}", id.error());
  }
  for (const char* name : {"COMPUTERNAME", "HOSTNAME", "HOST"}) {
    if (auto v = sources.env(name); v && !platform::utf8_error(*v)) return "hostname:" + *v;
  }
  say_err("[ENCRYPTION] Failed to get machine ID: {} - falling back to legacy approach",
          "Could not determine machine identifier");
  return std::nullopt;
}

}  // namespace

Result<std::string> read_machine_id(const fs::path& path) {
  auto content = read_whole_file(path);
  if (!content) return Err(content.error());
  const std::string_view id = trim_ascii(*content);
  // An empty id is refused because it would give every such machine the same key for the same base
  // key.
  if (id.empty()) return Err(path.string() + " is empty");
  return std::string(id);
}

// HMAC-SHA256 gives 32 bytes, the size the groups key needs. The label has a fixed length, so
// label and id can follow each other without a separator.
crypto::SecureBytes derive_groups_key_hmac(crypto::ByteView base_key, std::string_view machine_id) {
  crypto::HmacSha256 mac(base_key);
  mac.update(crypto::as_bytes(k_derivation_label));
  mac.update(crypto::as_bytes(machine_id));
  return mac.finish_secret();
}

// Tries raw bytes, then hex, then base64. The order matters: 64 hex digits are also valid base64
// and would decode to 48 bytes, which the size check would refuse. White space is not trimmed
// here; trimmed_key_text does that for its callers.
std::optional<crypto::SecureBytes> parse_key_bytes(crypto::ByteView bytes) {
  if (bytes.size() == k_key_size) return crypto::SecureBytes(bytes);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (bytes.size() == 64 &&
      std::all_of(text.begin(), text.end(), [](char c) { return hex_digit_value(c) >= 0; })) {
    auto decoded = hex_decode(text);
    if (decoded) {
      crypto::SecureBytes key(*decoded);
      crypto::secure_wipe(decoded->data(), decoded->size());
      return key;
    }
  }
  auto decoded = base64_decode(text);
  if (!decoded) return std::nullopt;
  crypto::SecureBytes key(*decoded);
  crypto::secure_wipe(decoded->data(), decoded->size());
  if (key.size() != k_key_size) return std::nullopt;
  return key;
}

Status GroupsKeys::ensure_groups_key(const fs::path& folder, const GroupsKeySources& sources) {
  // Once the key is set, callers return here without waiting for the mutex.
  if (current_.filled()) return {};
  std::lock_guard lock(ensure_mutex_);
  // A caller that waited here finds the key the first one set: that is success.
  if (current_.filled()) return {};
  return ensure_locked(folder, sources);
}

Status GroupsKeys::ensure_locked(const fs::path& folder, const GroupsKeySources& sources) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Err(ec.message());
  const KeyFiles files = key_files(folder);
  // A missing marker means the migration is still open, so an older key may be needed to read
  // stored data.
  const bool marker_missing = !file_exists(files.marker);

  std::optional<crypto::SecureBytes> base = find_base_key(sources);
  std::optional<std::string> machine_id;
  if (base) machine_id = find_machine_id(sources);

  if (base && machine_id) {
    const crypto::SecureBytes derived = derive_groups_key_hmac(*base, *machine_id);
    bool replace_group_key = true;
    if (marker_missing) {
      // The key of the previous generation: the kept copy first, then the files it came from.
      bool sealed_unopened = false;
      // The copy comes first because "group_key" may already hold the new key. If a first run
      // finds old key K, it saves K as the copy and writes derived key D over "group_key"; a
      // second run without the marker can get K only from the copy.
      std::optional<crypto::SecureBytes> legacy =
          parsed_key_file(sources, files.legacy_copy, &sealed_unopened);
      bool copy_needed = false;
      if (!legacy) {
        if (file_exists(files.group_key)) {
          legacy = parsed_key_file(sources, files.group_key, &sealed_unopened);
          copy_needed = legacy.has_value();
        } else {
          // No flag is passed for this file: it is not overwritten, and there is no "group_key"
          // file whose content could be lost.
          legacy = parsed_key_file(sources, files.v1);
        }
      }
      // A key this user's store cannot open now may still be opened in a later run: the
      // file that holds it is not replaced.
      if (!legacy && sealed_unopened) {
        say_err(
            "[ENCRYPTION] A key file is sealed under a key the credential store does not "
            "give now; it is kept unchanged");
        replace_group_key = false;
      }
      if (legacy && *legacy == derived) {
        legacy.reset();  // "group-key.bin" already holds the derived key
        replace_group_key = false;
      }
      if (legacy) {
        legacy_.fill(*legacy);
        if (copy_needed) {
          // Keep the old key readable before its file is replaced by the derived key.
          if (auto st = write_sealed(sources, files.legacy_copy, *legacy); !st) {
            say_err("[ENCRYPTION] Failed to persist derived key: {}", st.error());
            // Without the copy, "group_key" is the place that still holds the old key, so it stays
            // as it is and the next run tries again.
            replace_group_key = false;
          }
        }
      }
    }
    // Stopping here leaves the old key in its file and `current_` empty, so a later
    // ensure_groups_key goes through the same steps and finds the copy if one was made.
    if (auto st = interrupted(sources, "before_group_key_replaced"); !st) return st;
    current_.fill(derived);
    if (replace_group_key) {
      // A failed write is only logged: the same key can be derived again from the base key and the
      // machine id.
      if (auto st = write_sealed(sources, files.group_key, derived); !st) {
        say_err("[ENCRYPTION] Failed to persist derived key: {}", st.error());
      }
    }
    return {};
  }

  // Fallback sources.
  if (file_exists(files.group_key)) {
    auto content = read_whole_file(files.group_key);
    if (!content) return Err(content.error());
    auto unsealed = opened(sources, *content);
    crypto::secure_wipe(content->data(), content->size());
    if (!unsealed) {
      return Err(fmt::format("{} cannot be opened: {}", files.group_key.filename().string(),
                             unsealed.error()));
    }
    crypto::SecureBytes bytes = std::move(*unsealed);
    if (bytes.size() != k_key_size) {
      auto decoded = base64_decode(bytes.text());
      if (!decoded) return Err(fmt::format("Key base64 decode failed: {}", decoded.error()));
      bytes = crypto::SecureBytes(*decoded);
      crypto::secure_wipe(decoded->data(), decoded->size());
      if (bytes.size() != k_key_size) return Err("groups key file invalid length");
    }
    current_.fill(bytes);
    return {};
  }
  if (file_exists(files.v1)) {
    auto content = read_whole_file(files.v1);
    if (!content) return Err(content.error());
    auto bytes = opened(sources, *content);
    crypto::secure_wipe(content->data(), content->size());
    auto key = bytes ? parse_key_bytes(*bytes) : std::nullopt;
    // An unusable v1 file, unlike an unusable "group_key", lets the search go on, since the later
    // steps do not write over it.
    if (key) {
      current_.fill(*key);
      (void)write_sealed(sources, files.group_key, *key);
      return {};
    }
  }
  if (sources.allow_env_keys) {
    std::optional<std::string> value = sources.env("GROUPS_KEY");
    // The second variable is read only when the first is unset or not UTF-8. A value that does not
    // decode to 32 bytes leads on to the random key.
    if (!value || platform::utf8_error(*value)) value = sources.env("GROUPS_KEY_V1");
    if (value) {
      const std::string_view trimmed = trim_ascii(*value);
      auto decoded = base64_decode(trimmed);
      // The wipe has to follow the decoding, because `trimmed` points into this string.
      crypto::secure_wipe(value->data(), value->size());
      if (decoded && decoded->size() == k_key_size) {
        crypto::SecureBytes key(*decoded);
        crypto::secure_wipe(decoded->data(), decoded->size());
        current_.fill(key);
        (void)write_sealed(sources, files.group_key, key);
        say("[ENCRYPTION] Loaded key from environment variable");
        return {};
      }
    }
  }
  say("[ENCRYPTION] WARNING: Generating random key - cross-build persistence will not work!");
  auto random = crypto::random_secret(k_key_size);
  if (!random) return Err(random.error());
  // A key that cannot be kept would make every later run start with a new key and leave
  // the groups file unreadable: it is stored first, and used only once stored.
  if (auto st = write_sealed(sources, files.group_key, *random); !st) {
    say_err("[ENCRYPTION] Failed to persist groups key: {}", st.error());
    return Err(fmt::format("Failed to persist groups key: {}", st.error()));
  }
  current_.fill(*random);
  return {};
}

// Call this only when no stored data needs the old key any more, as later runs will not look for
// it. The marker is written before the copy is removed: a stop in between leaves an unused copy,
// while the reverse order could lose the old key with the migration still open. A failed removal
// is ignored.
Status GroupsKeys::mark_key_migrated(const fs::path& folder) {
  const KeyFiles files = key_files(folder);
  if (auto st = platform::write_file_atomically(files.marker, "migrated", {.mode = 0600}); !st) {
    return Err(st.error());
  }
  say("[ENCRYPTION] Migration marked complete");
  std::error_code ec;
  fs::remove(files.legacy_copy, ec);
  return {};
}

}  // namespace corvane::groups
