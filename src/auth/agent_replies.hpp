#pragma once
// Readers of the agent's replies. The agent's replies are loose JSON (mixed role arrays,
// two spellings of one flag), so they are read from the parsed value by these rules
// rather than through a strict record table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth_errors.hpp"
#include "auth/roles.hpp"

namespace corvane::auth {

struct SessionReply {
  std::string session_token;
  std::string username;
  std::vector<std::string> roles;
  std::optional<std::string> device_token;
  std::optional<std::string> device_expires_at;
  std::int64_t expires_in_sec = 0;
  bool must_change_password = false;
};

struct AuthCapabilities {
  bool provider_matches = false;
  std::optional<bool> has_users;
  bool is_solo_startup_admin = false;
};

struct GetUserReply {
  std::optional<std::string> username;
  std::vector<std::string> roles;
};

inline constexpr std::string_view k_invalid_session_token =
    "auth agent returned an invalid session token";
inline constexpr std::string_view k_invalid_session_lifetime =
    "auth agent returned an invalid session lifetime";

RpcResult<SessionReply> parse_session_reply(const Json& reply);
// A recovery-code sign-in that bypassed or reset the password always demands a new one.
RpcResult<SessionReply> parse_otrc_session_reply(const Json& reply);
GetUserReply parse_get_user_reply(const Json& reply);
std::optional<AuthCapabilities> parse_capabilities(std::string_view payload);

inline constexpr std::string_view k_bootstrap_fields_missing =
    "Enter a first name, last name, username, and password";

// The fields of the agent's "bootstrapUser" request (the unit's first user): the names
// trimmed of white space, the password and the PIN as given; "pin" only when a PIN is
// given and not empty. A blank name or an empty password is "BAD_REQUEST".
AuthResult<Json> bootstrap_user_fields(std::string_view username, std::string_view first_name,
                                       std::string_view last_name, const std::string& password,
                                       const std::optional<std::string>& pin);

std::string json_str_or_empty(const Json& value, std::string_view key);
std::optional<std::string> json_opt_str(const Json& value, std::string_view key);

std::string trim_white(std::string_view text);
// Both trimmed, ASCII letters compared without case.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace corvane::auth
