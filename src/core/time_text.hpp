#pragma once
// Dates and times in UTC and their texts, by calendar arithmetic alone: neither the locale
// nor a time-zone database plays a part. Epoch milliseconds are signed 64-bit milliseconds
// since 1970-01-01T00:00:00Z; the proleptic Gregorian calendar extends both ways.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane {

struct UtcDateTime {
  std::int64_t year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;  // 0-59
  std::uint32_t nanosecond = 0;

  friend bool operator==(const UtcDateTime&, const UtcDateTime&) = default;
};

// The years a calendar date may have here; instants outside them have no text.
inline constexpr std::int64_t k_min_year = -262144;
inline constexpr std::int64_t k_max_year = 262143;

// Days from 1970-01-01 to the given date (negative before it).
std::int64_t days_from_civil(std::int64_t year, int month, int day);
bool is_valid_date(std::int64_t year, int month, int day);

// Whole seconds are taken towards the past: -1 ms is 1969-12-31 23:59:59.999.
// None when the year falls outside k_min_year..k_max_year.
std::optional<UtcDateTime> utc_from_epoch_ms(std::int64_t epoch_ms);
UtcDateTime utc_from_time_point(std::chrono::system_clock::time_point time);
// The fields must form a valid date and time with a year in k_min_year..k_max_year;
// nanoseconds below a millisecond are dropped.
std::int64_t epoch_ms_from_utc(const UtcDateTime& time);

// Floor to the millisecond.
std::int64_t to_epoch_ms(std::chrono::system_clock::time_point time);
std::chrono::sys_time<std::chrono::milliseconds> time_point_from_epoch_ms(std::int64_t epoch_ms);

// RFC 3339 in UTC as saved records write it: "2024-05-01T12:00:00.123+00:00". The fraction
// has 3, 6 or 9 digits, the fewest that show it exactly, and is left out when zero; the
// offset is always "+00:00", never "Z".
std::string to_rfc3339(const UtcDateTime& time);
std::string to_rfc3339(std::chrono::system_clock::time_point time);

// Years 0 to 9999 have four digits; others a sign and at least four digits ("+10000").
std::string format_date_time(const UtcDateTime& time);          // "%Y-%m-%d %H:%M:%S"
std::string format_date(const UtcDateTime& time);               // "%Y-%m-%d"
std::string format_compact_date_time(const UtcDateTime& time);  // "%Y%m%d%H%M%S"

// An RFC 3339 date-time with its offset, converted to UTC: "YYYY-MM-DD", then "T", "t" or
// a space, "hh:mm:ss", an optional "." and one or more fraction digits (beyond nine they
// are dropped), then "Z", "z" or "+hh:mm"/"-hh:mm". A leap second (ss = 60) counts as the
// first second of the next minute. Errors: "premature end of input", "input contains
// invalid characters", "trailing input", "input is out of range".
Result<UtcDateTime> parse_rfc3339(std::string_view text);
// The same, as epoch milliseconds (a fraction beyond milliseconds is cut off).
Result<std::int64_t> parse_rfc3339_epoch_ms(std::string_view text);

}  // namespace corvane
