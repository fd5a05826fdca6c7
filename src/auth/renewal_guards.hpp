#pragma once
// The rules that decide whether the console may reach a unit's agent without asking the
// operator: the agent switch, and whether a saved device can be connected at all.
#include <optional>
#include <string>
#include <string_view>

#include "records/devices.hpp"

namespace corvane::auth {

// Why a device without a usable login is not connected.
inline constexpr std::string_view k_device_missing_credentials = "Device is missing credentials";

// CORVANE_AUTH_ENABLED, read anew at each call: off only for "0", "no", "off" or "false"
// (trimmed, any ASCII case); absent, blank or any other value is on.
bool corvane_auth_enabled_from_env();

// Whether a saved device can be connected: a user name that is not blank with a
// non-empty password (never trimmed: one blank counts), or else the "corvane-auth" mode
// with a device token stored for the device's address.
bool device_has_credentials(const std::optional<records::AuthMode>& auth_mode,
                            bool device_token_stored, const std::optional<std::string>& username,
                            const std::optional<std::string>& password);

}  // namespace corvane::auth
