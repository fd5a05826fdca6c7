#pragma once
// Small text helpers of the local stores: the entries of an audit change summary, the
// date-time texts of history records as epoch milliseconds, the hexadecimal text of
// digests and the privilege rank of a list of role names.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::trend {

// An identifier as words: a space before an ASCII capital that follows a small letter or
// a digit, each run of "-" and "_" one space, a small ASCII letter that begins a word
// capitalised, the result trimmed ("setPoint_value" gives "Set Point Value").
std::string humanize_identifier(std::string_view identifier);

// The display text of a changed value: "On" / "Off" for booleans, a number's JSON text, a
// string trimmed, and "Updated" for null, a list, an object or a string that begins with
// "[" or "{".
std::string change_value_text(const nlohmann::json& value);

// "Name: value" for each name/value pair of an audit change, in order.
std::vector<std::string> change_summary_entries(
    std::span<const std::pair<std::string, nlohmann::json>> pairs);

// A date and time without a zone ("%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", the same
// without seconds, optionally with a fraction), trimmed first, as milliseconds since
// 1970-01-01 00:00:00 counted as UTC; none when it does not read.
std::optional<std::int64_t> parse_history_datetime(std::string_view text);
// The same with 0 for a text that does not read.
std::int64_t naive_datetime_to_epoch_ms(std::string_view text);

// Two lower-case hexadecimal digits per byte, high nibble first.
std::string to_lower_hex(std::span<const std::uint8_t> bytes);

// The lowest rank (highest privilege) of `start` and of each role name, trimmed and ASCII
// lower-cased: factory admin 0, start-up admin 1, admin 2, technician 3, limited 4, any
// other name 5.
int fold_role_rank(std::span<const std::string> roles, int start);

}  // namespace corvane::trend
