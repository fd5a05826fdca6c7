/*
 * Answers two questions before an agent is contacted: whether the environment leaves the agent
 * switch on, and whether a saved device has a login to connect with. Neither keeps state.
 */
#include "auth/renewal_guards.hpp"

#include <cstdlib>

#include "records/text_trim.hpp"

namespace corvane::auth {

namespace {

// Only text is lowered, so word must already be in lower case: "OFF" matches "off", but nothing
// with letters would match "OFF". Other bytes are compared as they are.
bool is_lower_of(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

bool corvane_auth_enabled_from_env() {
  const char* raw = std::getenv("CORVANE_AUTH_ENABLED");
  if (!raw) return true;
  const auto value = records::trim_white_space(raw);
  if (value.empty()) return true;
  for (auto word : {"0", "no", "off", "false"})
    if (is_lower_of(value, word)) return false;
  return true;
}

bool device_has_credentials(const std::optional<records::AuthMode>& auth_mode,
                            bool device_token_stored, const std::optional<std::string>& username,
                            const std::optional<std::string>& password) {
  if (username && !records::trim_white_space(*username).empty() && password && !password->empty())
    return true;
  return records::uses_corvane_auth(auth_mode) && device_token_stored;
}

}  // namespace corvane::auth
