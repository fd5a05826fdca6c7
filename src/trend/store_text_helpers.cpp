/*
 * Turns stored identifiers, changed values, date texts, digests and role names into the forms the
 * stores show or compare. The functions share no changing state; `change_summary_entries` joins
 * the two display helpers, and the date functions share one set of patterns.
 */
#include "trend/store_text_helpers.hpp"

#include <algorithm>

#include "core/hex.hpp"
#include "records/text_trim.hpp"
#include "trend/csv_timestamp.hpp"

namespace corvane::trend {
namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
// Bytes of non-ASCII characters count as letters: identifiers that hold them are words.
bool is_word_char(char c) {
  return is_lower(c) || is_upper(c) || is_ascii_digit(c) || c == '_' ||
         (static_cast<unsigned char>(c) & 0x80) != 0;
}

// Spellings are compared whole after trimming and lower-casing, so " Technician " gives 3. An
// unlisted name gives 5 and can never outrank a listed one.
int rank_of(std::string_view role) {
  std::string name(records::trim_white_space(role));
  for (char& c : name) {
    if (is_upper(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  if (name == "factory_admin" || name == "factory admin") return 0;
  if (name == "startup_admin" || name == "start up admin" || name == "start-up admin") return 1;
  if (name == "admin") return 2;
  if (name == "technician") return 3;
  if (name == "limited") return 4;
  return 5;
}

}  // namespace

std::string humanize_identifier(std::string_view identifier) {
  std::string spaced;
  for (std::size_t i = 0; i < identifier.size(); ++i) {
    const char c = identifier[i];
    // A run of capitals stays together: "HTTPPort2Max" becomes "HTTPPort2 Max", split only after
    // the digit.
    if (i > 0 && is_upper(c) && (is_lower(identifier[i - 1]) || is_ascii_digit(identifier[i - 1])))
      spaced.push_back(' ');
    spaced.push_back(c);
  }
  std::string words;
  for (std::size_t i = 0; i < spaced.size(); ++i) {
    if (spaced[i] == '-' || spaced[i] == '_') {
      // Only the first separator of a run writes a space, so "a-_b" becomes "a b". A leading one
      // leaves a space that the final trim removes.
      if (i == 0 || (spaced[i - 1] != '-' && spaced[i - 1] != '_')) words.push_back(' ');
      continue;
    }
    words.push_back(spaced[i]);
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (is_lower(words[i]) && (i == 0 || !is_word_char(words[i - 1])))
      words[i] = static_cast<char>(words[i] - 'a' + 'A');
  }
  return std::string(records::trim_white_space(words));
}

std::string change_value_text(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "On" : "Off";
  if (value.is_number()) return value.dump();
  if (value.is_string()) {
    const auto trimmed = records::trim_white_space(value.get_ref<const std::string&>());
    // Tested on the trimmed text, so " [1,2]" is also reported as "Updated" and its raw content is
    // not shown.
    if (trimmed.starts_with('[') || trimmed.starts_with('{')) return "Updated";
    return std::string(trimmed);
  }
  return "Updated";
}

std::vector<std::string> change_summary_entries(
    std::span<const std::pair<std::string, nlohmann::json>> pairs) {
  std::vector<std::string> entries;
  entries.reserve(pairs.size());
  for (const auto& [name, value] : pairs)
    entries.push_back(humanize_identifier(name) + ": " + change_value_text(value));
  return entries;
}

std::optional<std::int64_t> parse_history_datetime(std::string_view text) {
  // Built once, on the first call, and reused afterwards.
  static const TimestampPatterns k_patterns({
      "%Y-%m-%d %H:%M:%S%.f",
      "%Y-%m-%dT%H:%M:%S%.f",
      "%Y-%m-%d %H:%M",
      "%Y-%m-%dT%H:%M",
  });
  return k_patterns.match(records::trim_white_space(text));
}

// A result of 0 can also mean 1970-01-01 00:00:00; a caller that must tell the two apart needs
// `parse_history_datetime`.
std::int64_t naive_datetime_to_epoch_ms(std::string_view text) {
  return parse_history_datetime(text).value_or(0);
}

std::string to_lower_hex(std::span<const std::uint8_t> bytes) { return hex_encode(bytes); }

// `start` caps the result and is returned for an empty list. From 5, the roles "technician" and
// "admin" give 3 and then 2; from 1, both leave it at 1.
int fold_role_rank(std::span<const std::string> roles, int start) {
  int rank = start;
  for (const auto& role : roles) rank = std::min(rank, rank_of(role));
  return rank;
}

}  // namespace corvane::trend
