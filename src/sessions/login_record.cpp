/*
 * Checks a saved login against a unit's login record and reads the user's role from it. The MAC
 * text gives the key, the key decrypts the password stored in the user's entry, and the plaintext
 * is compared with the saved one. The role lookup for a saved device runs this check first and
 * reads the role only after it passes; devices with agent sign-in skip the record altogether.
 * Failures come back as outcomes, empty optionals or error texts.
 */
#include "sessions/login_record.hpp"

#include <limits>

#include "core/crypto/aes_cbc.hpp"
#include "core/crypto/sha256.hpp"
#include "core/hex.hpp"
#include "records/text_case.hpp"
#include "records/text_trim.hpp"
#include "sessions/topic_update_json.hpp"

namespace corvane::sessions {
namespace {

using nlohmann::json;

// The member of the first name (in byte order) whose lower case equals the user's.
const json* find_user(const json& record, std::string_view username) {
  // Needed because items() also walks arrays, with the index as the name: a user called "0" would
  // match the first element.
  if (!record.is_object()) return nullptr;
  const std::string wanted = records::unicode_lower(username);
  // nlohmann::json keeps object members in byte order of their names.
  for (const auto& [name, entry] : record.items()) {
    // With both "Bob" and "bob" in the record, "Bob" wins, as 'B' sorts before 'b'. The pointer
    // returned leads into the record and lives no longer than it.
    if (records::unicode_lower(name) == wanted) return &entry;
  }
  return nullptr;
}

bool absent_or_empty(const std::optional<std::string>& text) { return !text || text->empty(); }

}  // namespace

std::optional<std::string> mac_from_payload(std::string_view payload) {
  const json parsed = json::parse(payload, nullptr, false);
  if (!parsed.is_discarded()) {
    // Valid JSON of another kind ends here and never reaches the plain-text branch, so a MAC in
    // JSON quotes gives none.
    if (!parsed.is_object()) return std::nullopt;
    const auto mac = parsed.find("mac");
    if (mac == parsed.end() || !mac->is_string()) return std::nullopt;
    return mac->get<std::string>();
  }
  if (payload.find(':') == std::string_view::npos) return std::nullopt;
  return std::string(records::trim_white_space(payload));
}

std::optional<crypto::SecureBytes> derive_login_key(std::string_view mac) {
  const std::size_t last = mac.rfind(':');
  if (last == std::string_view::npos) return std::nullopt;
  // For "aa:bb:cc:dd:ee:ff" last is 14, before is 11 and begin is 12, which selects "ee". With
  // "ee:ff" there is no earlier colon and the field starts at 0. A colon at position 0 is handled
  // apart because last - 1 would wrap and search the whole text.
  const std::size_t before = last == 0 ? std::string_view::npos : mac.rfind(':', last - 1);
  const std::size_t begin = before == std::string_view::npos ? 0 : before + 1;
  return crypto::sha256_secret(crypto::as_bytes(mac.substr(begin, last - begin)));
}

std::optional<std::string> decrypt_login_field(std::string_view encrypted, std::string_view iv,
                                               crypto::ByteView key) {
  auto cipher = hex_decode(encrypted);
  auto vector = hex_decode(iv);
  if (!cipher || !vector) return std::nullopt;
  auto plain = crypto::aes256_cbc_decrypt(key, *vector, *cipher);
  if (!plain) return std::nullopt;
  std::string text(plain->begin(), plain->end());
  // A wrong key can by chance still yield valid padding; this catches such output when it is not
  // UTF-8. The rejected text is wiped here, while on success wiping falls to the caller.
  if (!is_utf8(text)) {
    crypto::secure_wipe(text.data(), text.size());
    return std::nullopt;
  }
  return text;
}

// Looks for the user before judging the entry's shape, so an unknown name is reported as such even
// in a malformed record.
LoginCheckOutcome check_login_record(const json& record, std::string_view username,
                                     std::string_view password, std::string_view mac) {
  const json* entry = find_user(record, username);
  if (entry == nullptr) return LoginCheckOutcome::user_not_found;
  if (!entry->is_object()) return LoginCheckOutcome::invalid_payload_format;
  const auto secret = entry->find("password");
  if (secret == entry->end() || !secret->is_object()) {
    return LoginCheckOutcome::invalid_payload_format;
  }
  const auto iv = secret->find("iv");
  const auto encrypted = secret->find("encrypted");
  if (iv == secret->end() || encrypted == secret->end() || !iv->is_string() ||
      !encrypted->is_string()) {
    return LoginCheckOutcome::invalid_payload_format;
  }
  const auto key = derive_login_key(mac);
  if (!key) return LoginCheckOutcome::invalid_payload_format;
  auto plain = decrypt_login_field(encrypted->get_ref<const std::string&>(),
                                   iv->get_ref<const std::string&>(), *key);
  // A key from the wrong MAC can fail here, so it shows up as a format error and not as wrong
  // credentials.
  if (!plain) return LoginCheckOutcome::invalid_payload_format;
  // The result is kept first so that the decrypted password can be wiped before either return.
  const bool same = *plain == password;
  crypto::secure_wipe(plain->data(), plain->size());
  return same ? LoginCheckOutcome::valid : LoginCheckOutcome::invalid_credentials;
}

// An entry that is not an object also counts as lacking a password; an unknown user gives false.
bool login_entry_lacks_password(const json& record, std::string_view username) {
  const json* entry = find_user(record, username);
  return entry != nullptr && !(entry->is_object() && entry->contains("password"));
}

std::optional<std::string> login_check_failure_message(LoginCheckOutcome outcome) {
  switch (outcome) {
    case LoginCheckOutcome::valid: return std::nullopt;
    case LoginCheckOutcome::user_not_found: return "User no longer has access to this device";
    case LoginCheckOutcome::invalid_credentials: return "Invalid credentials";
    case LoginCheckOutcome::invalid_payload_format: return "Invalid login payload format";
  }
  // Reached only for a value outside the enumerators, which then reads like a valid login: no
  // message.
  return std::nullopt;
}

std::optional<std::int32_t> login_role_from_json(std::string_view username, const json& logins) {
  const json* entry = find_user(logins, username);
  if (entry == nullptr || !entry->is_object()) return std::nullopt;
  const auto role = entry->find("role");
  if (role == entry->end()) return std::nullopt;
  std::int64_t v = 0;
  // Asked first because is_number_integer is also true for unsigned values, and reading one above
  // the signed maximum as int64 would change it. A fractional number such as 1.0 passes neither
  // test and gives none.
  if (role->is_number_unsigned()) {
    const auto u = role->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    v = static_cast<std::int64_t>(u);
  } else if (role->is_number_integer()) {
    v = role->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  // Higher bits are dropped: 4294967297 becomes 1 and 4294967295 becomes -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v & 0xFFFFFFFF));
}

Result<std::uint32_t> saved_device_role(const records::Device& device, const json& record,
                                        std::string_view mac,
                                        const SessionRoleLookup& session_role) {
  constexpr std::uint32_t k_unknown_role_rank = 5;
  if (records::uses_corvane_auth(device.auth_mode)) {
    // An empty std::function throws when called, so a missing lookup is treated like a missing
    // session.
    if (session_role) {
      if (auto role = session_role(device.ip_address)) return *role;
    }
    return k_unknown_role_rank;
  }
  // Both credentials must be present before the check below dereferences them.
  if (absent_or_empty(device.username) || absent_or_empty(device.password)) {
    return Err(std::string("Device is missing saved credentials"));
  }
  const LoginCheckOutcome outcome =
      check_login_record(record, *device.username, *device.password, mac);
  if (auto failure = login_check_failure_message(outcome)) return Err(std::move(*failure));
  const auto role = login_role_from_json(*device.username, record);
  if (!role) return Err(std::string("User role missing from login payload"));
  // A negative role wraps to a large rank: -1 becomes 4294967295.
  return static_cast<std::uint32_t>(*role);
}

}  // namespace corvane::sessions
