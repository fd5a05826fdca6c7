/*
 * Reads history timestamps into zone-less date-times and turns those into milliseconds, next to
 * small JSON lookups that give a default where a member is missing or of the wrong type.
 * parse_history_datetime first tries the text as a full RFC 3339 instant, shown in the process's
 * local time, and then looks for a plain date and time from the first digit on. history_ms_or_zero
 * builds on it.
 */
#include "history/history_values.hpp"

#include <ctime>

#include "core/crypto/sha256.hpp"
#include "core/hex.hpp"
#include "records/record.hpp"
#include "records/text_trim.hpp"

namespace corvane::history {
namespace {

// Does no bounds check: at + count must lie within `text`, which holds for the 16- and 19-byte
// windows that read_window gets.
bool digits_at(std::string_view text, std::size_t at, std::size_t count) {
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Expects digits_at to have passed for the same range; "2024" builds up as 2, 20, 202, 2024.
int number_at(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// "YYYY-MM-DD?HH:MM" and, with seconds, ":SS", the separator `t` between date and time.
std::optional<NaiveDateTime> read_window(std::string_view w, char t, bool with_seconds) {
  if (w[4] != '-' || w[7] != '-' || w[10] != t || w[13] != ':') return std::nullopt;
  if (!digits_at(w, 0, 4) || !digits_at(w, 5, 2) || !digits_at(w, 8, 2) || !digits_at(w, 11, 2) ||
      !digits_at(w, 14, 2))
    return std::nullopt;
  NaiveDateTime time;
  time.year = number_at(w, 0, 4);
  time.month = number_at(w, 5, 2);
  time.day = number_at(w, 8, 2);
  time.hour = number_at(w, 11, 2);
  time.minute = number_at(w, 14, 2);
  if (with_seconds) {
    if (w[16] != ':' || !digits_at(w, 17, 2)) return std::nullopt;
    time.second = number_at(w, 17, 2);
  }
  // Digits alone are not enough: hour 24 and second 60 are refused here.
  if (!is_valid_date(time.year, time.month, time.day) || time.hour > 23 || time.minute > 59 ||
      time.second > 59)
    return std::nullopt;
  return time;
}

// Whether byte `end` of `text` starts a new character (or is the end).
bool ends_character(std::string_view text, std::size_t end) {
  // UTF-8 continuation bytes have the form 10xxxxxx: 0xA9 & 0xC0 is 0x80, inside a character,
  // while "Z" (0x5A) gives 0x40 and starts one.
  return end >= text.size() || (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80;
}

std::optional<NaiveDateTime> local_time_of(std::string_view text) {
  auto instant = parse_rfc3339_epoch_ms(text);
  if (!instant) return std::nullopt;
  const std::int64_t ms = *instant;
  // Rounds down for times before 1970 as well: -1 ms gives second -1, and the rest below is 999
  // ms. Plain division would give second 0 and a negative rest, which the unsigned nanosecond
  // cannot hold.
  std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  NaiveDateTime time;
  time.year = local.tm_year + 1900;
  time.month = local.tm_mon + 1;
  time.day = local.tm_mday;
  time.hour = local.tm_hour;
  time.minute = local.tm_min;
  // tm_sec may be 60 in a leap second; the cap keeps the field within 0 to 59.
  time.second = std::min(local.tm_sec, 59);
  time.nanosecond =
      static_cast<std::uint32_t>((ms - static_cast<std::int64_t>(seconds) * 1000) * 1'000'000);
  return time;
}

}  // namespace

std::optional<NaiveDateTime> parse_history_datetime(std::string_view text) {
  const std::string_view trimmed = records::trim_white_space(text);
  // Must come first: the windows below would also match "2024-05-01T10:00:00Z" but would ignore
  // its zone.
  if (auto local = local_time_of(trimmed)) return local;
  const auto first_digit = trimmed.find_first_of("0123456789");
  if (first_digit == std::string_view::npos) return std::nullopt;
  const std::string_view from = trimmed.substr(first_digit);
  // The longer window goes first, since the 16-byte one would accept the same text and lose its
  // seconds.
  if (from.size() >= 19 && ends_character(from, 19)) {
    for (const char t : {' ', 'T'}) {
      if (auto time = read_window(from.substr(0, 19), t, true)) return time;
    }
  }
  // Also catches texts whose seconds do not read: "2024-05-01 10:00:99" gives 10:00.
  if (from.size() >= 16 && ends_character(from, 16)) {
    for (const char t : {' ', 'T'}) {
      if (auto time = read_window(from.substr(0, 16), t, false)) return time;
    }
  }
  return std::nullopt;
}

// Applies no time zone, and cuts off parts below a millisecond. For day number 1 at 00:01:02 the
// sum is 86,400,000 + 62,000 = 86,462,000.
std::int64_t history_ms(const NaiveDateTime& time) {
  const std::int64_t days = days_from_civil(time.year, time.month, time.day);
  const std::int64_t seconds = time.hour * 3600 + time.minute * 60 + time.second;
  return days * 86'400'000 + seconds * 1000 + time.nanosecond / 1'000'000;
}

// A caller cannot tell an unreadable text from a time whose value is 0.
std::int64_t history_ms_or_zero(std::string_view text) {
  const auto time = parse_history_datetime(text);
  return time ? history_ms(*time) : 0;
}

std::string sha256_hex(std::string_view bytes) {
  return hex_encode(crypto::sha256(crypto::as_bytes(bytes)));
}

std::optional<std::string> json_str_member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string json_text_or_empty(const nlohmann::json& value, std::string_view key) {
  return json_str_member(value, key).value_or(std::string());
}

// The result refers into `object`, which must outlive it, or to the one static null. An absent
// member and one that holds null look the same to the caller.
const nlohmann::json& member_or_null(const nlohmann::json& object, std::string_view key) {
  static const nlohmann::json null;
  if (!object.is_object()) return null;
  const auto it = object.find(key);
  return it == object.end() ? null : *it;
}

std::string history_load_state_event_json(const records::HistoryLoadState& state) {
  return records::to_value(state).dump();
}

}  // namespace corvane::history
