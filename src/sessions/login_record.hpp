#pragma once
// The unit's "ui/login" record and the checks of a saved login against it. A legacy unit
// publishes every user with a password encrypted under a key derived from its MAC text
// ("Corvane/IP"); the console decrypts the saved user's entry and compares it with the
// saved password. Pure functions: no connection, no cache.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/crypto/secure_bytes.hpp"
#include "core/result.hpp"
#include "records/devices.hpp"

namespace corvane::sessions {

// The MAC text of a "Corvane/IP" payload: the text member "mac" of a JSON object, used
// as it is; a payload that is not JSON, trimmed of white space, when it holds a ':'.
std::optional<std::string> mac_from_payload(std::string_view payload);

// SHA-256 of the second-to-last ':' field of the MAC text ("aa:bb:cc:dd:ee:ff" hashes
// "ee"); none for a text of fewer than two fields.
std::optional<crypto::SecureBytes> derive_login_key(std::string_view mac);

// AES-256-CBC with PKCS#7 padding over hexadecimal "encrypted" and "iv" texts. None for
// bad hexadecimal, sizes or padding, and for a plaintext that is not UTF-8.
std::optional<std::string> decrypt_login_field(std::string_view encrypted, std::string_view iv,
                                               crypto::ByteView key);

enum class LoginCheckOutcome : std::uint8_t {
  valid,
  user_not_found,
  invalid_credentials,
  invalid_payload_format,
};

// The saved login against a parsed record: the user matched without regard to case
// (full Unicode lower case, the smallest matching member name first), the password
// byte for byte. A record that is not an object finds no user.
LoginCheckOutcome check_login_record(const nlohmann::json& record, std::string_view username,
                                     std::string_view password, std::string_view mac);

// Whether the user's member (matched as above) is there but carries no "password".
bool login_entry_lacks_password(const nlohmann::json& record, std::string_view username);

// "User no longer has access to this device", "Invalid credentials", "Invalid login
// payload format"; none for a valid login.
std::optional<std::string> login_check_failure_message(LoginCheckOutcome outcome);

// The role number of `username` (matched as above) in a parsed record: the low 32 bits
// of an integer "role" within the signed 64-bit range; none otherwise.
std::optional<std::int32_t> login_role_from_json(std::string_view username,
                                                 const nlohmann::json& logins);

// The rank of an agent unit's valid session, if it has one.
using SessionRoleLookup = std::function<std::optional<std::uint32_t>(const std::string& ip)>;

// The role a saved device signs in with: an agent device's session rank (5 without a
// session); a legacy device's role in the record once its saved login passes. Errors:
// "Device is missing saved credentials", the outcome's failure text, "User role missing
// from login payload".
Result<std::uint32_t> saved_device_role(const records::Device& device, const nlohmann::json& record,
                                        std::string_view mac,
                                        const SessionRoleLookup& session_role);

}  // namespace corvane::sessions
