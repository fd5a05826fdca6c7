/*
 * Turns alarm and audit log lines into page rows. A line goes through prepare_log_line, then one
 * of the two readers, and the record is handed with the same prepared line to the matching row
 * builder, which keeps that line as raw. Both builders take their time stamp from
 * history_time_text_ms, so a time that cannot be parsed gives 0 while its text still reaches the
 * row.
 */
#include "records/history/log_records.hpp"

#include <array>
#include <charconv>

#include "records/text_trim.hpp"

namespace corvane::records {
namespace {

bool is_trimmed_code_point(char32_t c) {
  // NUL and U+FEFF are not Unicode white space, so they need tests of their own.
  return c == 0 || c == 0xFEFF || is_unicode_white_space(c);
}

// Reads 1 to `max_digits` decimal digits at `pos`.
bool read_number(std::string_view text, std::size_t& pos, std::size_t max_digits,
                 std::int64_t& out) {
  std::size_t digits = 0;
  std::int64_t value = 0;
  // The digit cap keeps value far from overflow and leaves surplus digits unread: in "20240-01-01"
  // the year stops at 2024 and the expected '-' then meets '0', which rejects the text.
  while (pos < text.size() && digits < max_digits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++digits;
  }
  out = value;
  return digits > 0;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::int64_t days_in_month(std::int64_t y, std::int64_t m) {
  static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, since it indexes the table directly.
  return m == 2 && is_leap(y) ? 29 : days[static_cast<std::size_t>(m - 1)];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Years are counted from March, which puts the leap day last. For 2024-03-01 this gives era 5,
  // yoe 24, doy 0 and doe 8766, so the result is 730485 + 8766 - 719468 = 19783.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first to round down: January of
  // year 0 has y = -1 here and must land in era -1 with yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// "%Y-%m-%d %H:%M:%S", the whole text; the year takes one to four digits, the other
// fields one or two, and a leap second (60) counts as the next second.
std::optional<std::int64_t> parse_utc_date_time_ms(std::string_view text) {
  std::size_t pos = 0;
  std::int64_t y, mo, d, h, mi, s;
  if (!read_number(text, pos, 4, y)) return std::nullopt;
  if (!expect(text, pos, '-') || !read_number(text, pos, 2, mo)) return std::nullopt;
  if (!expect(text, pos, '-') || !read_number(text, pos, 2, d)) return std::nullopt;
  if (!expect(text, pos, ' ') || !read_number(text, pos, 2, h)) return std::nullopt;
  if (!expect(text, pos, ':') || !read_number(text, pos, 2, mi)) return std::nullopt;
  if (!expect(text, pos, ':') || !read_number(text, pos, 2, s)) return std::nullopt;
  if (pos != text.size()) return std::nullopt;
  // The month range is tested before days_in_month is called, because that call would otherwise
  // index outside its table.
  if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo)) return std::nullopt;
  if (h > 23 || mi > 59 || s > 60) return std::nullopt;
  // A second of 60 simply carries over: 2024-02-29 23:59:60 gives 1709251200, the same as
  // 2024-03-01 00:00:00.
  const std::int64_t seconds = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  return seconds * 1000;
}

const std::string& or_empty(const std::optional<std::string>& value) {
  // Static, so the returned reference stays valid when the value is absent.
  static const std::string empty;
  return value ? *value : empty;
}

}  // namespace

std::string_view trim_log_line(std::string_view text) {
  return trim_code_points(text, is_trimmed_code_point);
}

std::string_view prepare_log_line(std::string_view line) {
  std::string_view text = trim_log_line(line);
  while (!text.empty() && text.back() == ',') text.remove_suffix(1);
  // Removing commas can expose white space again: "{} ,," becomes "{} " and then "{}".
  return trim_log_line(text);
}

std::int64_t history_time_text_ms(std::string_view text) {
  const auto parts = split_white_space(text);
  if (parts.size() < 3) return 0;
  std::string joined;
  joined.reserve(parts[1].size() + 1 + parts[2].size());
  joined.append(parts[1]).append(" ").append(parts[2]);
  // The fallback 0 equals the stamp of 1970-01-01 00:00:00, so 0 alone does not prove a failed
  // parse.
  return parse_utc_date_time_ms(joined).value_or(0);
}

ReadResult<AlarmRecord> read_alarm_record(std::string_view prepared_line) {
  return from_text<AlarmRecord>(prepared_line);
}

ReadResult<AuditRecord> read_audit_record(std::string_view prepared_line) {
  return from_text<AuditRecord>(prepared_line);
}

AlarmLogRow alarm_log_row(const AlarmRecord& record, std::string_view prepared_line) {
  AlarmLogRow row;
  // Presence decides, not content: an empty raised_at still wins over a filled cleared_at.
  if (record.raised_at) {
    row.time_text = *record.raised_at;
  } else if (record.cleared_at) {
    row.time_text = *record.cleared_at;
  } else {
    row.time_text = or_empty(record.timestamp);
  }
  row.ts_ms = history_time_text_ms(row.time_text);
  row.event = or_empty(record.alarm_event);
  row.level = or_empty(record.level);
  row.alarm_name = or_empty(record.alarm_name);
  row.topic = or_empty(record.topic);
  row.detail = record.string_disp ? *record.string_disp : or_empty(record.disp_string);
  row.raw = std::string(prepared_line);
  return row;
}

AuditLogRow audit_log_row(const AuditRecord& record, std::string_view prepared_line) {
  AuditLogRow row;
  row.time_text = or_empty(record.time);
  row.ts_ms = history_time_text_ms(row.time_text);
  if (record.source) {
    row.user = or_empty(record.source->user);
    row.user_rank = or_empty(record.source->user_rank);
    row.client = or_empty(record.source->client);
    row.client_address = or_empty(record.source->client_address);
  }
  // Only the first change reaches the detail text; later ones remain visible in raw alone.
  if (record.changes && !record.changes->empty()) {
    row.detail = or_empty(record.changes->front().pt_name);
  }
  row.raw = std::string(prepared_line);
  return row;
}

}  // namespace corvane::records
