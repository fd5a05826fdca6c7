/*
 * Converts between instants and UTC calendar fields, and between those fields and their texts,
 * using integer arithmetic only. Instants are split into whole days and seconds of the day by
 * flooring division, and the days then pass through a 400-year-era calendar calculation; the way
 * back runs the same steps in reverse. Parsing first matches the fixed layout, then reads numbers
 * at known positions, and finally subtracts the offset in seconds so that day, month and year
 * carry over by themselves. No state is shared between calls.
 */
#include "core/time_text.hpp"

#include <fmt/format.h>

namespace corvane {
namespace {

constexpr std::int64_t k_seconds_per_day = 86'400;

// Rounds towards negative infinity where C++ division rounds towards zero, so instants before 1970
// land in the right day: floor_div(-1, 86400) is -1, not 0. The divisor must not be zero.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}
// Written without multiplying back, which would overflow for the extreme values.
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  // The remainder takes the sign of the dividend; adding b moves it into the divisor's range. For
  // -1 and 86400 this gives 86399, the last second of the day.
  const std::int64_t r = a % b;
  return r != 0 && ((r < 0) != (b < 0)) ? r + b : r;
}

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

// The inverse of days_from_civil (H. Hinnant's algorithm, eras of 400 years).
CivilDate civil_from_days(std::int64_t days) {
  // Moves the origin from 1970-01-01 to 0000-03-01. With years that begin in March the leap day
  // comes last, so it shifts no other month.
  const std::int64_t z = days + 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  // Takes out the leap days before dividing by 365. Day 0 has doe 135080, so (135080 - 92 + 3 - 0)
  // / 365 gives year 369 of era 4.
  const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and 153 days span each run of five months. Continuing day 0, doy
  // 306 gives mp 10, which becomes January, day 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, hence the extra 1: 369 + 1600 + 1
  // is 1970.
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// The nanosecond is passed through unchecked, so callers must keep it below one second.
std::optional<UtcDateTime> utc_from_seconds(std::int64_t seconds, std::uint32_t nanosecond) {
  const std::int64_t days = floor_div(seconds, k_seconds_per_day);
  const std::int64_t of_day = floor_mod(seconds, k_seconds_per_day);
  const auto date = civil_from_days(days);
  // Checked after the conversion, because the limits are given in years rather than seconds.
  if (date.year < k_min_year || date.year > k_max_year) return std::nullopt;
  return UtcDateTime{date.year,
                     date.month,
                     date.day,
                     static_cast<int>(of_day / 3600),
                     static_cast<int>(of_day / 60 % 60),
                     static_cast<int>(of_day % 60),
                     nanosecond};
}

std::string year_text(std::int64_t year) {
  if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
  // The width of 5 includes the sign, so -5 becomes "-0005" and 10000 becomes "+10000".
  return fmt::format("{:+05}", year);
}

std::string fraction_text(std::uint32_t nanosecond) {
  // Tries the coarsest unit first: 120000000 gives ".120", 123456000 gives ".123456", and 1500
  // needs all nine digits, ".000001500".
  if (nanosecond == 0) return {};
  if (nanosecond % 1'000'000 == 0) return fmt::format(".{:03}", nanosecond / 1'000'000);
  if (nanosecond % 1'000 == 0) return fmt::format(".{:06}", nanosecond / 1'000);
  return fmt::format(".{:09}", nanosecond);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Matches text from `pos` against a picture: '9' stands for a digit, 'T' for "T", "t" or a
// space, any other character for itself. Answers the error text, or none on a match.
std::optional<std::string_view> match_picture(std::string_view text, std::size_t& pos,
                                              std::string_view picture) {
  for (char p : picture) {
    // The end is tested before each character, so a short text is reported as premature only if
    // everything before its end matched.
    if (pos >= text.size()) return "premature end of input";
    const char c = text[pos];
    const bool ok = p == '9' ? is_digit(c) : p == 'T' ? c == 'T' || c == 't' || c == ' ' : c == p;
    if (!ok) return "input contains invalid characters";
    // On a full match `pos` ends just behind the matched part, where the caller goes on reading.
    ++pos;
  }
  return std::nullopt;
}

// Checks neither bounds nor digits; match_picture must have accepted these positions first.
int number_at(std::string_view text, std::size_t pos, std::size_t count) {
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

// Does not validate its input. 2024-03-01 gives era 5, yoe 24 and doy 0, so doe is 8766 and the
// result 730485 + 8766 - 719468 = 19783.
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

bool is_valid_date(std::int64_t year, int month, int day) {
  // The month must be checked before it indexes the table of lengths.
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap =
      floor_mod(year, 4) == 0 && (floor_mod(year, 100) != 0 || floor_mod(year, 400) == 0);
  return day <= lengths[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::optional<UtcDateTime> utc_from_epoch_ms(std::int64_t epoch_ms) {
  const std::int64_t seconds = floor_div(epoch_ms, 1000);
  // Never negative, because the seconds were floored: -1 ms splits into second -1 and millisecond
  // 999.
  const auto millisecond = static_cast<std::uint32_t>(floor_mod(epoch_ms, 1000));
  return utc_from_seconds(seconds, millisecond * 1'000'000);
}

UtcDateTime utc_from_time_point(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since = time.time_since_epoch();
  // Flooring keeps the remainder at zero or above, which the unsigned cast below relies on.
  const auto seconds = floor<std::chrono::seconds>(since);
  const auto nanosecond =
      static_cast<std::uint32_t>(duration_cast<nanoseconds>(since - seconds).count());
  // A system_clock time point spans a few hundred years: always inside the calendar range.
  return *utc_from_seconds(seconds.count(), nanosecond);
}

std::int64_t epoch_ms_from_utc(const UtcDateTime& time) {
  const std::int64_t seconds =
      days_from_civil(time.year, time.month, time.day) * k_seconds_per_day + time.hour * 3600 +
      time.minute * 60 + time.second;
  // The fraction is added even before 1970, since it counts forward from the floored second: -1 *
  // 1000 + 999 is -1 again.
  return seconds * 1000 + time.nanosecond / 1'000'000;
}

std::int64_t to_epoch_ms(std::chrono::system_clock::time_point time) {
  // A duration_cast would round instants before 1970 up towards zero and disagree with
  // utc_from_epoch_ms.
  return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::chrono::sys_time<std::chrono::milliseconds> time_point_from_epoch_ms(std::int64_t epoch_ms) {
  // Stays in milliseconds, since a finer clock unit could overflow for distant values.
  return std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(epoch_ms));
}

std::string to_rfc3339(const UtcDateTime& time) {
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", year_text(time.year), time.month,
                     time.day, time.hour, time.minute, time.second, fraction_text(time.nanosecond));
}

std::string to_rfc3339(std::chrono::system_clock::time_point time) {
  return to_rfc3339(utc_from_time_point(time));
}

std::string format_date_time(const UtcDateTime& time) {
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02}", year_text(time.year), time.month, time.day,
                     time.hour, time.minute, time.second);
}

std::string format_date(const UtcDateTime& time) {
  return fmt::format("{}-{:02}-{:02}", year_text(time.year), time.month, time.day);
}

std::string format_compact_date_time(const UtcDateTime& time) {
  // Only years 0 to 9999 give the fixed 14 characters; others bring a sign and perhaps more
  // digits.
  return fmt::format("{}{:02}{:02}{:02}{:02}{:02}", year_text(time.year), time.month, time.day,
                     time.hour, time.minute, time.second);
}

Result<UtcDateTime> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  if (auto fault = match_picture(text, pos, "9999-99-99T99:99:99")) return Err(std::string(*fault));
  // The picture has fixed widths, so each field has a fixed position; `pos` is now 19, behind the
  // seconds.
  const int year = number_at(text, 0, 4);
  const int month = number_at(text, 5, 2);
  const int day = number_at(text, 8, 2);
  const int hour = number_at(text, 11, 2);
  const int minute = number_at(text, 14, 2);
  const int second = number_at(text, 17, 2);

  std::uint32_t nanosecond = 0;
  if (pos < text.size() && text[pos] == '.') {
    const std::size_t first = ++pos;
    std::uint32_t scale = 100'000'000;
    // The scale falls to 0 after the ninth digit, so further digits are consumed but add nothing.
    // ".5" gives 500000000.
    for (; pos < text.size() && is_digit(text[pos]); ++pos, scale /= 10)
      nanosecond += static_cast<std::uint32_t>(text[pos] - '0') * scale;
    if (pos == first)
      return Err(pos == text.size() ? "premature end of input"
                                    : "input contains invalid characters");
  }

  int offset_seconds = 0;
  if (pos >= text.size()) return Err("premature end of input");
  const char zone = text[pos++];
  if (zone == '+' || zone == '-') {
    const std::size_t start = pos;
    if (auto fault = match_picture(text, pos, "99:99")) return Err(std::string(*fault));
    const int offset_hours = number_at(text, start, 2);
    const int offset_minutes = number_at(text, start + 3, 2);
    if (offset_hours > 23 || offset_minutes > 59) return Err("input is out of range");
    // Texts ahead of UTC have a positive offset, which is subtracted at the end: 00:30 at +01:00
    // becomes 23:30 of the day before.
    offset_seconds = (offset_hours * 3600 + offset_minutes * 60) * (zone == '-' ? -1 : 1);
  } else if (zone != 'Z' && zone != 'z') {
    return Err("input contains invalid characters");
  }
  // Comes before the date and time ranges are checked, so a text with both faults reports the
  // trailing input.
  if (pos != text.size()) return Err("trailing input");

  if (!is_valid_date(year, month, day) || hour > 23 || minute > 59 || second > 60)
    return Err("input is out of range");
  const std::int64_t local_seconds =
      days_from_civil(year, month, day) * k_seconds_per_day + hour * 3600 + minute * 60 + second;
  // Four-digit years shifted by under a day stay well inside the calendar range.
  return *utc_from_seconds(local_seconds - offset_seconds, nanosecond);
}

Result<std::int64_t> parse_rfc3339_epoch_ms(std::string_view text) {
  auto time = parse_rfc3339(text);
  if (!time) return Err(std::move(time).error());
  return epoch_ms_from_utc(*time);
}

}  // namespace corvane
