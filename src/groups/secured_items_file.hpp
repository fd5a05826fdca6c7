#pragma once
// The installation settings file that carries the secured items:
//
//   {
//     "key_material": {"primary": "<base64, 128 bytes>", "secondary": "<base64, 32 bytes>"},
//     "items": [{"kind": 1, "salt": "<base64, 16>", "nonce": "<base64, 12>",
//                "ciphertext": "<base64 of ciphertext || tag, empty when absent>"}, ...],
//     "dev_key_files": {"groups_base_key": "/abs/baseKey.b64", "export_ip_key": "/abs/ipKey.b64"}
//   }
//
// "dev_key_files" is optional and only absolute paths in it count. The file must belong to
// the user and give group and others no access (0600), since it holds key material. It is
// found at
// $CORVANE_SECURED_ITEMS (an absolute path), else /etc/corvane-korbethimal/secured-items.json.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "groups/secured_items.hpp"

namespace corvane::groups {

// Reads an environment variable; none when unset. Injected so tests control it.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
EnvLookup process_environment();

inline constexpr std::string_view k_secured_items_env = "CORVANE_SECURED_ITEMS";
inline constexpr std::string_view k_default_secured_items_path =
    "/etc/corvane-korbethimal/secured-items.json";

// Errors name what is wrong: "secured items settings: {}".
Result<SecuredItems> parse_secured_items(std::string_view json_text);
Result<SecuredItems> load_secured_items_file(const std::filesystem::path& path);
std::string write_secured_items(const SecuredItems& items);

// Where the installation's settings file lies, or an error when the variable is not an
// absolute path.
Result<std::filesystem::path> secured_items_path(const EnvLookup& env);

// The installation's secured items, read once per process on first use.
const Result<std::shared_ptr<const SecuredItems>>& installation_secured_items();
// The same as the file holds them now: read again when the file has changed since the
// last call (one stat per call), for what follows a replaced file without a restart.
Result<std::shared_ptr<const SecuredItems>> current_secured_items();

}  // namespace corvane::groups
