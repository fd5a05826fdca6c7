#pragma once
// The v2 envelope of the groups file and the token store: one line of standard base64 of
// nonce (12) || AES-256-GCM ciphertext || tag (16) under the groups key, no associated
// data. Plain JSON text (first character after white space "{") is read back unchanged.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "groups/key_cell.hpp"

namespace corvane::groups {

// Errors: "groups key not initialized; call ensure_groups_key first",
// "groups encrypt failed: {}".
Result<std::string> encrypt_groups_data(const KeyCell& key, std::string_view plaintext);
// The same written over `line`, which is resized to fit: a line that already has the room
// costs no new memory. The same errors; `line` is then unspecified.
Status encrypt_groups_data_into(const KeyCell& key, std::string_view plaintext, std::string& line);

// Errors: the key text above, "base64 decode failed: {}", "ciphertext too short for v2",
// "groups decrypt failed: {}" ("Error"), "utf8 failed: {}".
Result<std::string> decrypt_groups_data(const KeyCell& key, std::string_view text);

// The same under the legacy key; none for any failure, and none while no legacy key is held.
std::optional<std::string> decrypt_with_legacy_key(const KeyCell& legacy, std::string_view text);

// Whether the first character after leading white space is "{".
bool is_plain_json(std::string_view text);

}  // namespace corvane::groups
