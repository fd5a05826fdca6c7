#pragma once
// The timestamps of trend CSV files and of the time bounds that queries and exports are
// given. A text is read, after trimming, as one of:
// - an epoch count: a signed decimal integer, seconds when its magnitude is below
//   10,000,000,000, else milliseconds;
// - an RFC 3339 date-time with a UTC offset ("2024-01-05T10:00:00+02:00", "... 10:00:00Z");
// - a date-time without offset, taken as UTC, by the first of a list of patterns that
//   matches the whole text. The list starts with the patterns that fit the file's sample
//   timestamp (dashes or slashes, "T", a fraction, AM/PM) and ends with nine fallbacks.
// Dates with slashes are month first. The result is epoch milliseconds; a finer fraction
// is cut off.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::trend {

// '0' to '9' only, whatever the locale.
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// One element of a compiled pattern: a field ("%Y", "%.f", ...) or a literal character.
struct TimestampPatternToken {
  enum class Kind {
    year4,
    year2,
    month,
    day,
    hour24,
    hour12,
    minute,
    second,
    fraction,
    am_pm,
    literal
  };
  Kind kind = Kind::literal;
  char literal = 0;
};

// A list of patterns in strftime notation, tried in order; the first that matches the whole
// text gives the instant (UTC). Understood: %Y (four digits), %y (two digits, 00-69 are
// 2000-2069), %m %d %H %I %M %S (one or two digits), %.f (an optional dot and fraction),
// %p (AM or PM, any case); other characters stand for themselves.
class TimestampPatterns {
 public:
  explicit TimestampPatterns(std::vector<std::string> names);
  std::optional<std::int64_t> match(std::string_view text) const;
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
  std::vector<std::vector<TimestampPatternToken>> compiled_;
};

class CsvTimestampParser {
 public:
  // The sample is the first non-empty timestamp of the file; none or empty leaves only the
  // fallback patterns.
  explicit CsvTimestampParser(std::optional<std::string_view> sample);

  std::optional<std::int64_t> parse(std::string_view text) const;

  // The patterns in the order they are tried, in strftime notation ("%m/%d/%Y %H:%M").
  const std::vector<std::string>& patterns() const { return patterns_.names(); }

 private:
  TimestampPatterns patterns_;
};

// One text read with itself as the sample: how query and export bounds are read.
std::optional<std::int64_t> parse_csv_timestamp(std::string_view text,
                                                std::optional<std::string_view> sample);

// The UTC date and time of an instant as "%Y-%m-%d %H:%M:%S", milliseconds dropped towards
// the past (-1 ms gives 1969-12-31 23:59:59); "1970-01-01 00:00:00" for an instant outside
// the calendar's range. The timestamp text that imported rows store.
std::string format_epoch_ms(std::int64_t epoch_ms);
// The same, written into `out` (which is cleared first), without allocating when `out`
// has room.
void format_epoch_ms_into(std::int64_t epoch_ms, std::string& out);

// format_epoch_ms appended to a text, for a run of instants most of which fall on the day
// of the one before, as a file's rows do: the date's text is kept from the last one.
class EpochMsTextAppender {
 public:
  void append(std::int64_t epoch_ms, std::string& out);

 private:
  std::optional<std::int64_t> day_;  // whose date `date_` holds
  std::string date_;                 // "%Y-%m-%d "
  std::string whole_;
};

}  // namespace corvane::trend
