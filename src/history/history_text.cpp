/*
 * Turns stored timestamps, JSON values and identifiers into the texts that people read. Both
 * timestamp functions go through parse_history_datetime and differ in what they do with unreadable
 * text: one gives an empty day, the other passes the text through. The functions hold no state.
 */
#include "history/history_text.hpp"

#include <fmt/format.h>

#include "history/history_values.hpp"
#include "records/text_trim.hpp"
#include "trend/store_text_helpers.hpp"

namespace corvane::history {
namespace {

bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string history_day_text(std::string_view timestamp) {
  const auto time = parse_history_datetime(timestamp);
  return time ? format_date(*time) : std::string();
}

std::pair<std::string, std::string> format_history_csv_time(std::string_view timestamp,
                                                            bool use_24_hour_time) {
  const auto time = parse_history_datetime(timestamp);
  if (!time) return {std::string(timestamp), std::string()};
  std::string clock;
  if (use_24_hour_time) {
    clock = fmt::format("{:02}:{:02}", time->hour, time->minute);
  } else {
    // The 12-hour clock has no hour 0: 0 gives 12 AM, 12 gives 12 PM and 13 gives 01 PM.
    const int twelve = time->hour % 12 == 0 ? 12 : time->hour % 12;
    clock = fmt::format("{:02}:{:02} {}", twelve, time->minute, time->hour < 12 ? "AM" : "PM");
  }
  return {clock, fmt::format("{:02}/{:02}/{:04}", time->month, time->day, time->year)};
}

std::string history_value_text(const nlohmann::json& value) {
  return trend::change_value_text(value);
}

std::string humanize_identifier(std::string_view identifier) {
  // Pass 1: split words.
  std::string split;
  bool in_separator = false;
  char previous = 0;
  for (const char c : identifier) {
    if (c == '-' || c == '_') {
      if (!in_separator) split.push_back(' ');
      in_separator = true;
      // Remembering the separator keeps a capital after it from adding a second space: "zone-Temp"
      // gives "zone Temp".
      previous = c;
      continue;
    }
    in_separator = false;
    // A capital after another capital adds no space, so "HVACMode" stays one word.
    if (ascii_upper(c) && (ascii_lower(previous) || ascii_digit(previous))) split.push_back(' ');
    split.push_back(c);
    previous = c;
  }
  // Pass 2: capitalise the first small letter of each word; bytes of non-ASCII characters
  // break words.
  for (std::size_t i = 0; i < split.size(); ++i) {
    // Earlier letters may already be capitals, which is why the test below looks for both cases:
    // in "zone", the "o" follows a "Z" and stays small. A letter after a digit also stays small,
    // as in "zone2temp".
    if (!ascii_lower(split[i])) continue;
    const char before = i == 0 ? ' ' : split[i - 1];
    if (!ascii_lower(before) && !ascii_upper(before) && !ascii_digit(before) && before != '_')
      split[i] = static_cast<char>(split[i] - 'a' + 'A');
  }
  // A leading or trailing separator has become a space by now: "_mode" reaches this point as "
  // Mode".
  return std::string(records::trim_white_space(split));
}

std::string history_sqlite_error(const SqliteError& error) {
  return "History database: " + error.message;
}

std::string history_json_error(std::string_view reason) {
  return "History database: " + std::string(reason);
}

}  // namespace corvane::history
