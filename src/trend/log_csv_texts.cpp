/*
 * Makes the time and date columns of the log CSVs from epoch values or stored time texts, and
 * splits audit details into action and change. The time routes meet in one wall-clock formatter
 * and differ in where the clock comes from: UTC for epoch values, the local zone for texts with an
 * offset, and the written digits for the rest.
 */
#include "trend/log_csv_texts.hpp"

#include <time.h>

#include <optional>

#include <fmt/format.h>

#include "core/time_text.hpp"
#include "records/native/viewer_records.hpp"
#include "records/text_trim.hpp"

namespace corvane::trend {
namespace {

struct WallClock {
  std::int64_t year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
};

LogTimeTexts format_wall_clock(const WallClock& t, bool use_24_hour_time) {
  LogTimeTexts texts;
  if (use_24_hour_time) {
    texts.time = fmt::format("{:02}:{:02}", t.hour, t.minute);
  } else {
    // Hours 0 and 12 both read as 12: 00:05 becomes 12:05 AM, 12:05 becomes 12:05 PM and 13:05
    // becomes 01:05 PM.
    const int hour = t.hour % 12 == 0 ? 12 : t.hour % 12;
    texts.time = fmt::format("{:02}:{:02} {}", hour, t.minute, t.hour < 12 ? "AM" : "PM");
  }
  // Four-digit years; others with their sign, as the date texts elsewhere are written.
  const std::string year =
      t.year >= 0 && t.year <= 9999 ? fmt::format("{:04}", t.year) : fmt::format("{:+05}", t.year);
  texts.date = fmt::format("{:02}/{:02}/{}", t.month, t.day, year);
  return texts;
}

// Does no bounds check: pos + count must lie within the text, which the caller ensures by testing
// the length first.
std::optional<int> digits_at(std::string_view text, std::size_t pos, std::size_t count) {
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "YYYY-MM-DD hh:mm" or with "T", then ":ss" when `with_seconds`; exactly that many bytes.
std::optional<WallClock> read_wall_clock(std::string_view text, bool with_seconds) {
  const std::size_t length = with_seconds ? 19 : 16;
  if (text.size() < length) return std::nullopt;
  // Cutting to the exact length lets other text follow, so "2024-03-09 14:05:33.250" is still read
  // as 14:05.
  text = text.substr(0, length);
  if (text[4] != '-' || text[7] != '-' || (text[10] != ' ' && text[10] != 'T') || text[13] != ':') {
    return std::nullopt;
  }
  if (with_seconds && text[16] != ':') return std::nullopt;
  const auto year = digits_at(text, 0, 4);
  const auto month = digits_at(text, 5, 2);
  const auto day = digits_at(text, 8, 2);
  const auto hour = digits_at(text, 11, 2);
  const auto minute = digits_at(text, 14, 2);
  const auto second = with_seconds ? digits_at(text, 17, 2) : std::optional<int>(0);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (!is_valid_date(*year, *month, *day) || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  return WallClock{*year, *month, *day, *hour, *minute};
}

std::optional<WallClock> local_wall_clock(std::string_view text) {
  auto epoch_ms = parse_rfc3339_epoch_ms(text);
  if (!epoch_ms) return std::nullopt;
  // Whole seconds towards the past, as for every other time text.
  const std::int64_t seconds = *epoch_ms / 1000 - (*epoch_ms % 1000 < 0 ? 1 : 0);
  const auto when = static_cast<time_t>(seconds);
  // localtime_r fills this local buffer instead of a shared one, so exports on several threads do
  // not overwrite each other's result.
  struct tm local {};
  if (localtime_r(&when, &local) == nullptr) return std::nullopt;
  return WallClock{std::int64_t{local.tm_year} + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour, local.tm_min};
}

}  // namespace

LogTimeTexts format_log_date_time(std::int64_t epoch_ms, bool use_24_hour_time) {
  const auto time = utc_from_epoch_ms(epoch_ms);
  if (!time) return {};
  return format_wall_clock({time->year, time->month, time->day, time->hour, time->minute},
                           use_24_hour_time);
}

LogTimeTexts format_history_csv_time(std::string_view text, bool use_24_hour_time) {
  const std::string_view trimmed = records::trim_white_space(text);
  if (auto local = local_wall_clock(trimmed)) return format_wall_clock(*local, use_24_hour_time);
  // Each digit is tried as a possible start, so leading words are passed over: in "at 2024-03-09
  // 14:05" the match begins at offset 3. The form with seconds goes first; if its seconds are out
  // of range, as in 14:05:60, the shorter form still matches.
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    if (trimmed[i] < '0' || trimmed[i] > '9') continue;
    auto wall = read_wall_clock(trimmed.substr(i), true);
    if (!wall) wall = read_wall_clock(trimmed.substr(i), false);
    if (wall) return format_wall_clock(*wall, use_24_hour_time);
  }
  return {std::string(text), ""};
}

AuditAction audit_action_label(std::string_view detail) {
  auto read = records::decode_native_audit_detail(detail);
  return {std::move(read.action), std::move(read.change)};
}

}  // namespace corvane::trend
