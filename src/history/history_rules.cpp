/*
 * Holds the rules shared by importing and reading history: valid days, the cancel check, masking
 * of sensitive values, the WHERE clause of a filter, and JSON parsing and writing. Masking walks
 * parsed JSON recursively, including JSON stored inside strings, and falls back to scanning the
 * raw text when it does not parse. Parsing goes through parse_one_json_value, whose nesting limit
 * also bounds that recursion.
 */
#include "history/history_rules.hpp"

#include <array>

#include "core/json_nesting.hpp"
#include "core/time_text.hpp"
#include "history/unicode_text.hpp"

namespace corvane::history {
namespace {

constexpr std::string_view k_redacted = "[redacted]";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Both characters must already be known to be digits within the text; nothing is checked here.
int two_digits(std::string_view text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// Masks within the value itself and returns whether anything was replaced, which lets callers keep
// the original text when nothing was.
bool redact_in_place(nlohmann::json& value) {
  bool changed = false;
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (is_sensitive_history_key(key)) {
        // The whole member is replaced, even an object or array, so there is no need to descend
        // into it.
        member = std::string(k_redacted);
        changed = true;
      } else {
        // The call stands left of ||; the other way round, the first change would stop later
        // members from being visited.
        changed = redact_in_place(member) || changed;
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) changed = redact_in_place(element) || changed;
  } else if (value.is_string()) {
    // A string may itself hold a JSON document. It is rewritten only if something inside was
    // masked, so other strings keep their exact spacing.
    auto embedded = expand_embedded_json(value);
    if ((embedded.is_object() || embedded.is_array()) && redact_in_place(embedded)) {
      value = compact_json(embedded);
      changed = true;
    }
  }
  return changed;
}

// For texts that are no JSON: the value after each quoted sensitive key and a colon is
// blanked up to the end of its string, or of its token.
std::string scrub_quoted_keys(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out.push_back(text[i++]);
      continue;
    }
    const std::size_t close = text.find('"', i + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    const std::string_view key = text.substr(i + 1, close - i - 1);
    out.append(text.substr(i, close - i + 1));
    i = close + 1;
    std::size_t j = i;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    // Not a sensitive key followed by a colon: the quoted text is already copied, and scanning
    // resumes right after its closing quote.
    if (j >= text.size() || text[j] != ':' || !is_sensitive_history_key(key)) continue;
    out.append(text.substr(i, j - i + 1));
    j = j + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    if (j < text.size() && text[j] == '"') {
      // A backslash skips two characters, so an escaped quote does not end the value. That can
      // step past the end of the text, which the std::min below corrects.
      std::size_t end = j + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      j = std::min(end + 1, text.size());
    } else {
      while (j < text.size() && text[j] != ',' && text[j] != '}' && text[j] != ']') ++j;
    }
    // The replacement is always a quoted string, whatever stood there: {"token": 12, "a":1}
    // becomes {"token":"[redacted]", "a":1}.
    out.append("\"").append(k_redacted).append("\"");
    i = j;
  }
  return out;
}

}  // namespace

Status check_history_day(std::string_view day) {
  const auto invalid = [] { return Err(std::string("Invalid history day")); };
  if (day.size() != 10 || day[4] != '_' || day[7] != '_') return invalid();
  for (const std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!is_digit(day[at])) return invalid();
  }
  // For 2024_02_30 this gives 20 * 100 + 24 = 2024; the shape is right, but the calendar check
  // then rejects the day.
  const int year = two_digits(day, 0) * 100 + two_digits(day, 2);
  if (!is_valid_date(year, two_digits(day, 5), two_digits(day, 8))) return invalid();
  return {};
}

Status import_canceled_error(const std::atomic<bool>& cancel) {
  // Relaxed order is enough because the flag is read on its own and no other data is published
  // through it.
  if (cancel.load(std::memory_order_relaxed)) return Err(std::string(k_import_canceled));
  return {};
}

std::string default_history_sort() { return "time"; }

// Any valid JSON text is expanded, not only objects: the string "12" becomes the number 12.
// Everything else comes back unchanged.
nlohmann::json expand_embedded_json(const nlohmann::json& value) {
  if (!value.is_string()) return value;
  if (auto parsed = parse_one_json_value(value.get_ref<const std::string&>())) return *parsed;
  return value;
}

bool is_sensitive_history_key(std::string_view key) {
  const std::string lower = unicode_lower(key);
  static constexpr std::array<std::string_view, 5> k_words = {"password", "credential", "secret",
                                                              "token", "encrypted"};
  // These words count anywhere in the key, so "accessTokenId" is sensitive.
  for (const auto word : k_words) {
    if (lower.find(word) != std::string::npos) return true;
  }
  std::u32string run;
  bool sensitive = false;
  const auto end_run = [&] {
    // "iv" is too short to match as a part: it must be a whole run of letters and digits.
    // "data_iv" matches, "active" does not.
    if (run == U"iv") sensitive = true;
    run.clear();
  };
  for_each_code_point(lower, [&](char32_t c) {
    if (is_alphanumeric(c)) {
      run.push_back(c);
    } else {
      end_run();
    }
  });
  // Closes the last run, which no separator follows; without it "data_iv" would be missed.
  end_run();
  return sensitive;
}

nlohmann::json redact_sensitive(const nlohmann::json& value) {
  nlohmann::json copy = value;
  redact_in_place(copy);
  return copy;
}

std::string redact_record_text(std::string_view text) {
  if (auto parsed = parse_one_json_value(text)) {
    if (redact_in_place(*parsed)) return compact_json(*parsed);
    // Returned as received and not re-serialized, so a record with nothing to mask keeps its
    // formatting.
    return std::string(text);
  }
  return scrub_quoted_keys(text);
}

HistoryFilterSql history_filter_sql(const records::HistoryFilter& filter) {
  // Starting from "1" lets each condition begin with " AND ", and an empty filter matches every
  // row. Parameters are pushed in the order their placeholders appear.
  HistoryFilterSql sql{"1", {}};
  const std::pair<const std::string*, std::string_view> texts[] = {{&filter.search, "search_name"},
                                                                   {&filter.user, "user_fold"},
                                                                   {&filter.client, "client_fold"}};
  for (const auto& [text, column] : texts) {
    if (text->empty()) continue;
    // instr searches literally, so % and _ in the user's text are not wildcards.
    sql.where_sql.append(" AND instr(").append(column).append(",?)>0");
    sql.params.push_back(unicode_lower(*text));
  }
  std::vector<std::string> levels;
  std::string_view rest = filter.level;
  for (;;) {
    const auto comma = rest.find(',');
    const auto piece = rest.substr(0, comma);
    // Empty pieces are dropped: "a,,b" gives two levels, and "," gives none and so no condition.
    if (!piece.empty()) levels.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (!levels.empty()) {
    sql.where_sql += " AND level IN (";
    for (std::size_t i = 0; i < levels.size(); ++i) sql.where_sql += i == 0 ? "?" : ",?";
    sql.where_sql += ")";
    for (auto& level : levels) sql.params.push_back(std::move(level));
  }
  if (filter.start_day) {
    sql.where_sql += " AND filter_day>=? AND filter_day<=?";
    sql.params.push_back(*filter.start_day);
    // A start without an end selects that single day.
    sql.params.push_back(filter.end_day.value_or(*filter.start_day));
  } else if (filter.end_day) {
    sql.where_sql += " AND filter_day!=''";
  }
  return sql;
}

std::optional<nlohmann::json> parse_one_json_value(std::string_view text) {
  // Checked before parsing, so deeply nested input is turned away without building a value.
  if (json_nests_deeper_than(text)) return std::nullopt;
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string compact_json(const nlohmann::json& value) {
  // Ill-formed UTF-8 is written as U+FFFD; the library's default would throw instead.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvane::history
