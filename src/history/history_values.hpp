#pragma once
// The value routines the history shares: the date-time texts of alarm and audit records
// read as wall-clock times without zone, their milliseconds counted as if UTC, SHA-256 hex
// identities, text members of JSON objects and the status record as the progress event's
// JSON text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/time_text.hpp"
#include "records/history/history_page.hpp"

namespace corvane::history {

// A date and time of day without zone; the fields of UtcDateTime, read as wall-clock time.
using NaiveDateTime = UtcDateTime;

// Trimmed, then: an RFC 3339 date-time with offset gives that instant in the machine's
// time zone; otherwise, from the first ASCII digit, a 19-byte window as "%Y-%m-%d
// %H:%M:%S" or "%Y-%m-%dT%H:%M:%S", else a 16-byte window without seconds. Bytes after
// the window are ignored.
std::optional<NaiveDateTime> parse_history_datetime(std::string_view text);

// Milliseconds from 1970-01-01 00:00:00 to `time`, counted as if it were UTC.
std::int64_t history_ms(const NaiveDateTime& time);
// history_ms of the text's date-time, or 0 when it does not read.
std::int64_t history_ms_or_zero(std::string_view text);

// 64 lower-case hexadecimal digits of the SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// The member `key` of an object when it is a string.
std::optional<std::string> json_str_member(const nlohmann::json& value, std::string_view key);
// The same, or the empty text.
std::string json_text_or_empty(const nlohmann::json& value, std::string_view key);
// The member `key` of an object, or null when there is none or the value is no object.
const nlohmann::json& member_or_null(const nlohmann::json& object, std::string_view key);

// The compact JSON text of a status, keys in the record's order.
std::string history_load_state_event_json(const records::HistoryLoadState& state);

}  // namespace corvane::history
