/*
 * Reads the agent's JSON replies into typed values and builds the field object for creating the
 * first user. Session replies are strict about token and lifetime, where a bad value fails the
 * whole reply, and lenient about the rest, where a field of the wrong type counts as missing. The
 * recovery-code reader runs the plain session reader and then adjusts one flag. The functions keep
 * no state, and the values they return are copies, so the JSON may be wiped afterwards.
 */
#include "auth/agent_replies.hpp"

#include "records/text_trim.hpp"

namespace corvane::auth {

namespace {

// The type test must come first, because get_ref throws on a value that is not a string.
bool is_hex_token(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() != 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Null means a missing key or a value that is not an object; a key holding JSON null still gives a
// pointer. The pointer refers into the given value and must not outlive it.
const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

bool is_true(const Json* value) { return value && value->is_boolean() && value->get<bool>(); }

}  // namespace

RpcResult<SessionReply> parse_session_reply(const Json& reply) {
  const Json* token = member(reply, "sessionToken");
  if (!token || !is_hex_token(*token))
    return Err(RpcError::transport(std::string(k_invalid_session_token)));
  // The lifetime must be a positive JSON integer: 3600 passes, while 0, -5, 3600.0 and the text
  // "3600" are refused.
  const Json* lifetime = member(reply, "expiresInSec");
  // Unsigned JSON integers above the signed range are refused as well.
  if (!lifetime || !lifetime->is_number_integer() ||
      (lifetime->is_number_unsigned() &&
       lifetime->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) ||
      lifetime->get<std::int64_t>() <= 0)
    return Err(RpcError::transport(std::string(k_invalid_session_lifetime)));
  SessionReply out;
  out.session_token = token->get<std::string>();
  out.expires_in_sec = lifetime->get<std::int64_t>();
  out.username = json_str_or_empty(reply, "username");
  // Entries that are not text are skipped, so ["admin", 3] gives only "admin".
  if (const Json* roles = member(reply, "roles"); roles && roles->is_array()) {
    for (const auto& r : *roles)
      if (r.is_string()) out.roles.push_back(r.get<std::string>());
  }
  out.device_token = json_opt_str(reply, "deviceToken");
  out.device_expires_at = json_opt_str(reply, "deviceExpiresAt");
  // The camel-case spelling wins whenever it is present: false there together with a true
  // "must_change_password" reads as false.
  if (const Json* flag = member(reply, "mustChangePassword")) {
    out.must_change_password = is_true(flag);
  } else {
    out.must_change_password = is_true(member(reply, "must_change_password"));
  }
  return out;
}

// The flag is only ever raised here, never cleared. Once set, it makes finalize_sign_in store the
// session without registering the device.
RpcResult<SessionReply> parse_otrc_session_reply(const Json& reply) {
  auto parsed = parse_session_reply(reply);
  if (!parsed) return parsed;
  if (is_true(member(reply, "otrcBypassed")) || is_true(member(reply, "resetComplete")))
    parsed->must_change_password = true;
  return parsed;
}

namespace {

std::optional<std::string> named_role(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) {
    // A larger unsigned value would wrap to a negative role number in the signed read below.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return std::nullopt;
    return role_name(value.get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace

GetUserReply parse_get_user_reply(const Json& reply) {
  const Json* user = member(reply, "user");
  const Json& record = user ? *user : reply;
  GetUserReply out;
  const Json* name = member(record, "username");
  // "id" stands in only when "username" is missing; a "username" of another type leaves the name
  // unset.
  if (!name) name = member(record, "id");
  if (name && name->is_string()) out.username = name->get<std::string>();
  // An array wins even when it is empty; the single "role" is read only if "roles" is missing or
  // not an array.
  if (const Json* roles = member(record, "roles"); roles && roles->is_array()) {
    for (const auto& r : *roles)
      if (auto n = named_role(r)) out.roles.push_back(*n);
  } else if (const Json* role = member(record, "role")) {
    if (auto n = named_role(*role)) out.roles.push_back(*n);
  }
  return out;
}

std::optional<AuthCapabilities> parse_capabilities(std::string_view payload) {
  // With exceptions turned off, malformed text gives a discarded value. Valid JSON of another
  // shape, such as [], still yields capabilities, with their defaults.
  Json value = Json::parse(payload, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  AuthCapabilities caps;
  const Json* provider = member(value, "provider");
  caps.provider_matches = provider && provider->is_string() && *provider == "corvane-auth";
  // Left unset when the agent does not say, so unknown stays distinct from false.
  if (const Json* users = member(value, "hasUsers"); users && users->is_boolean())
    caps.has_users = users->get<bool>();
  caps.is_solo_startup_admin = is_true(member(value, "isSoloStartupAdmin"));
  return caps;
}

AuthResult<Json> bootstrap_user_fields(std::string_view username, std::string_view first_name,
                                       std::string_view last_name, const std::string& password,
                                       const std::optional<std::string>& pin) {
  auto user = trim_white(username);
  auto first = trim_white(first_name);
  auto last = trim_white(last_name);
  // The names are tested after trimming but the password as given, so spaces alone fail as a name
  // and pass as a password.
  if (user.empty() || first.empty() || last.empty() || password.empty())
    return Err(new_auth_error("BAD_REQUEST", std::string(k_bootstrap_fields_missing)));
  Json fields = Json::object();
  fields["username"] = std::move(user);
  fields["firstName"] = std::move(first);
  fields["lastName"] = std::move(last);
  fields["password"] = password;
  if (pin && !pin->empty()) fields["pin"] = *pin;
  return fields;
}

std::string json_str_or_empty(const Json& value, std::string_view key) {
  return json_opt_str(value, key).value_or(std::string());
}

std::optional<std::string> json_opt_str(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::string trim_white(std::string_view text) {
  return std::string(records::trim_white_space(text));
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  a = records::trim_white_space(a);
  b = records::trim_white_space(b);
  if (a.size() != b.size()) return false;
  // Only A to Z are folded, so " Root " equals "rOOT", while bytes of non-ASCII letters must match
  // exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace corvane::auth
