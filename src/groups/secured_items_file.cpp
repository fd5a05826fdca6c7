/*
 * Converts between the settings file and `SecuredItems`, and shares the loaded table within the
 * process. Loading resolves the path, reads the file under the private-file check and parses it;
 * the first error ends parsing, so no partial table is returned. Items stay encrypted throughout.
 * The two accessors hold separate copies: one keeps its first outcome for good, the other follows
 * the file, so they can differ once the file is replaced.
 */
#include "groups/secured_items_file.hpp"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "platform/whole_file.hpp"

namespace corvane::groups {

namespace fs = std::filesystem;
using nlohmann::json;

// The name is copied to get a terminated string, and the value is copied because later changes to
// the environment may invalidate getenv's pointer. A variable set to nothing yields an empty
// string, not none.
EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

namespace {

Err<std::string> settings_error(std::string_view what) {
  return Err(fmt::format("secured items settings: {}", what));
}

// A missing member and one of another type give the same error. The decoded length is left to the
// callers.
Result<std::vector<std::uint8_t>> b64_member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return settings_error(fmt::format("`{}` must be a base64 string", key));
  }
  auto bytes = base64_decode(it->get_ref<const std::string&>());
  if (!bytes) return settings_error(fmt::format("`{}`: {}", key, bytes.error()));
  return bytes;
}

// The array type sets the required length, 16 bytes for a salt and 12 for a nonce. `out` is
// written only after that check, so an error leaves it unchanged.
template <std::size_t N>
Status fixed_member(const json& object, const char* key, std::array<std::uint8_t, N>& out) {
  auto bytes = b64_member(object, key);
  if (!bytes) return Err(bytes.error());
  if (bytes->size() != N) return settings_error(fmt::format("`{}` must hold {} bytes", key, N));
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return {};
}

// Missing, non-string and relative values all give none without an error: "keys/base.b64" is
// dropped, "/keys/base.b64" is kept.
std::optional<fs::path> absolute_path_member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  fs::path p(it->get<std::string>());
  // Development key files never come from the working directory.
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

Result<SecuredItems> parse_secured_items(std::string_view json_text) {
  // With exceptions turned off, malformed text comes back as a discarded value, tested on the next
  // line.
  const json root = json::parse(json_text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return settings_error("not a JSON object");
  const auto material_it = root.find("key_material");
  if (material_it == root.end() || !material_it->is_object()) {
    return settings_error("`key_material` missing");
  }
  auto primary = b64_member(*material_it, "primary");
  if (!primary) return Err(primary.error());
  auto secondary = b64_member(*material_it, "secondary");
  if (!secondary) return Err(secondary.error());
  auto material = InstallationKeyMaterial::create(*primary, *secondary);
  std::fill(primary->begin(), primary->end(), 0);
  if (!material) return settings_error(material.error());

  std::map<std::uint8_t, SecuredItemDescriptor> items;
  const auto items_it = root.find("items");
  if (items_it == root.end() || !items_it->is_array()) return settings_error("`items` missing");
  for (const json& entry : *items_it) {
    if (!entry.is_object()) return settings_error("an item is not an object");
    const auto kind_it = entry.find("kind");
    // Negative numbers and fractions do not count as unsigned. The bound matters because the cast
    // to one byte would turn 257 into 1. Kinds such as 9 are accepted and kept in the table.
    if (kind_it == entry.end() || !kind_it->is_number_unsigned() ||
        kind_it->get<unsigned>() > 255) {
      return settings_error("an item has no valid `kind`");
    }
    SecuredItemDescriptor d;
    d.kind = static_cast<std::uint8_t>(kind_it->get<unsigned>());
    if (auto st = fixed_member(entry, "salt", d.salt); !st) return Err(st.error());
    if (auto st = fixed_member(entry, "nonce", d.nonce); !st) return Err(st.error());
    auto ct = b64_member(entry, "ciphertext");
    if (!ct) return Err(ct.error());
    d.ciphertext = std::move(*ct);
    // emplace keeps the first entry when the kind exists already, so without this test a duplicate
    // would vanish silently.
    if (!items.emplace(d.kind, std::move(d)).second) {
      return settings_error("an item kind is listed twice");
    }
  }
  SecuredItems result(std::move(*material), std::move(items));
  if (const auto dev = root.find("dev_key_files"); dev != root.end() && dev->is_object()) {
    result.dev_groups_base_key_file = absolute_path_member(*dev, "groups_base_key");
    result.dev_export_ip_key_file = absolute_path_member(*dev, "export_ip_key");
  }
  return result;
}

Result<SecuredItems> load_secured_items_file(const fs::path& path) {
  // The file carries key material: like the connection settings, it must be private.
  auto text = platform::read_private_file(path);
  if (!text) return settings_error(text.error());
  return parse_secured_items(*text);
}

// Produces the form that `parse_secured_items` reads back. The text holds the unmasked key
// material merely base64-encoded, so callers must treat the whole string as a secret.
std::string write_secured_items(const SecuredItems& items) {
  json root = json::object();
  const auto primary = items.material().unmask_primary();
  const auto secondary = items.material().secondary();
  root["key_material"] = {{"primary", base64_encode(primary.view())},
                          {"secondary", base64_encode(secondary.view())}};
  json list = json::array();
  for (const auto& [kind, d] : items.items()) {
    list.push_back({{"kind", kind},
                    {"salt", base64_encode(d.salt)},
                    {"nonce", base64_encode(d.nonce)},
                    {"ciphertext", base64_encode(d.ciphertext)}});
  }
  root["items"] = std::move(list);
  json dev = json::object();
  if (items.dev_groups_base_key_file)
    dev["groups_base_key"] = items.dev_groups_base_key_file->string();
  if (items.dev_export_ip_key_file) dev["export_ip_key"] = items.dev_export_ip_key_file->string();
  // The member is optional on reading, so it is left out when neither path is set.
  if (!dev.empty()) root["dev_key_files"] = std::move(dev);
  return root.dump(2) + "\n";
}

Result<fs::path> secured_items_path(const EnvLookup& env) {
  // An empty variable counts as unset and leads to the default path. A relative path is an error
  // and does not fall back, so a mistyped setting is noticed.
  if (auto v = env(k_secured_items_env); v && !v->empty()) {
    fs::path p(*v);
    if (!p.is_absolute()) {
      return Err(fmt::format("{} must be an absolute path", k_secured_items_env));
    }
    return p;
  }
  return fs::path(k_default_secured_items_path);
}

const Result<std::shared_ptr<const SecuredItems>>& installation_secured_items() {
  // Initialisation of a local static runs once even with several threads calling. A failure is
  // kept too, so a file corrected later is not seen here until the process restarts.
  static const Result<std::shared_ptr<const SecuredItems>> items =
      []() -> Result<std::shared_ptr<const SecuredItems>> {
    auto path = secured_items_path(process_environment());
    if (!path) return Err(path.error());
    auto loaded = load_secured_items_file(*path);
    if (!loaded) return Err(loaded.error());
    return std::make_shared<const SecuredItems>(std::move(*loaded));
  }();
  return items;
}

Result<std::shared_ptr<const SecuredItems>> current_secured_items() {
  struct Held {
    bool loaded = false;
    std::optional<platform::FileIdentity> identity;
    Result<std::shared_ptr<const SecuredItems>> items = Err(std::string());
  };
  static std::mutex mutex;
  static Held held;
  auto path = secured_items_path(process_environment());
  if (!path) return Err(path.error());
  // Taken before the read: a change made meanwhile is read again at the next call.
  const auto identity = platform::file_identity(*path);
  // Held through the load as well, so callers arriving together wait for one read and do not each
  // repeat it.
  std::lock_guard lock(mutex);
  // `loaded` tells a first call from a later one: a file without an identity could otherwise match
  // the initial empty value and return the blank error.
  if (held.loaded && held.identity == identity) return held.items;
  auto loaded = load_secured_items_file(*path);
  held.loaded = true;
  held.identity = identity;
  if (!loaded) {
    // The error is held with the identity, so an unchanged bad file is not parsed at each call.
    held.items = Err(loaded.error());
  } else {
    // Replaces only the held pointer; callers still using the previous table keep it alive through
    // their own.
    held.items = std::make_shared<const SecuredItems>(std::move(*loaded));
  }
  return held.items;
}

}  // namespace corvane::groups
