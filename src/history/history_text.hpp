#pragma once
// The history's small text functions: day and CSV texts of a timestamp, the display text
// of a value, identifiers as words, and the "History database: " error texts.

#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/sqlite.hpp"

namespace corvane::history {

// The timestamp's day as "%Y-%m-%d", or "" when it does not read.
std::string history_day_text(std::string_view timestamp);

// (time, date) of a CSV row: "%H:%M" (24-hour) or "%I:%M %p", and "%m/%d/%Y"; a text that
// does not read is the time unchanged with an empty date.
std::pair<std::string, std::string> format_history_csv_time(std::string_view timestamp,
                                                            bool use_24_hour_time);

// "On"/"Off", a number's JSON text, a text trimmed, "Updated" for null, lists, objects and
// texts that begin with "[" or "{".
std::string history_value_text(const nlohmann::json& value);

// Words of an identifier: a space before an ASCII capital after a small letter or digit,
// runs of "-" and "_" one space, each word's small ASCII first letter capitalised (any
// non-ASCII character breaks words), trimmed. "zone2Temp" gives "Zone2 Temp".
std::string humanize_identifier(std::string_view identifier);

std::string history_sqlite_error(const SqliteError& error);
std::string history_json_error(std::string_view reason);

}  // namespace corvane::history
