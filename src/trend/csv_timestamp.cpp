/*
 * Turns timestamp text into epoch milliseconds, and instants back into text. CsvTimestampParser
 * chooses its patterns once from a sample and TimestampPatterns compiles them into tokens, so that
 * reading a row only walks tokens over its text. A text is trimmed, then tried as an epoch count,
 * as a date-time with an offset and against the patterns in order; the first reading that succeeds
 * wins. In the other direction format_epoch_ms_into writes a single instant, and
 * EpochMsTextAppender reuses the date part while the day stays the same.
 */
#include "trend/csv_timestamp.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/time_text.hpp"
#include "trend/csv_reader.hpp"

namespace corvane::trend {
namespace {

using Token = TimestampPatternToken;
using Kind = TimestampPatternToken::Kind;

// Four-digit and two-digit years cannot be mistaken for each other, as %Y takes exactly four
// digits and %y exactly two: "01/05/24 10:00" fails %Y at the year, and "01/05/2024 10:00" fails
// %y at the space it expects after "20".
constexpr std::array<std::string_view, 9> k_slash_patterns = {
    "%m/%d/%Y %H:%M:%S%.f", "%m/%d/%Y %H:%M:%S", "%m/%d/%Y %H:%M",
    "%m/%d/%y %H:%M:%S%.f", "%m/%d/%y %H:%M:%S", "%m/%d/%y %H:%M",
    "%Y/%m/%d %H:%M:%S%.f", "%Y/%m/%d %H:%M:%S", "%Y/%m/%d %H:%M",
};
constexpr std::array<std::string_view, 4> k_day_half_patterns = {
    "%m/%d/%Y %I:%M:%S %p",
    "%m/%d/%Y %I:%M %p",
    "%m/%d/%y %I:%M:%S %p",
    "%m/%d/%y %I:%M %p",
};
// Tried after the sample's patterns, so rows that differ from the sample can still be read, though
// not in every form: the only AM/PM pattern here needs seconds and a four-digit year.
constexpr std::array<std::string_view, 9> k_fallback_patterns = {
    "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%d %H:%M",
    "%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M:%S%.f", "%Y/%m/%d %H:%M:%S",
    "%m/%d/%Y %H:%M:%S", "%m/%d/%Y %I:%M:%S %p", "%m/%d/%y %H:%M:%S",
};

// The character after a percent sign picks the token. An unknown one stands for itself, so "%%" is
// a literal percent sign, as is a lone one at the end; no pattern is refused.
std::vector<Token> compile(std::string_view pattern) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 >= pattern.size()) {
      tokens.push_back({Kind::literal, pattern[i]});
      continue;
    }
    const char spec = pattern[++i];
    switch (spec) {
      case 'Y': tokens.push_back({Kind::year4}); break;
      case 'y': tokens.push_back({Kind::year2}); break;
      case 'm': tokens.push_back({Kind::month}); break;
      case 'd': tokens.push_back({Kind::day}); break;
      case 'H': tokens.push_back({Kind::hour24}); break;
      case 'I': tokens.push_back({Kind::hour12}); break;
      case 'M': tokens.push_back({Kind::minute}); break;
      case 'S': tokens.push_back({Kind::second}); break;
      case 'p': tokens.push_back({Kind::am_pm}); break;
      case '.':
        ++i;  // "%.f"
        tokens.push_back({Kind::fraction});
        break;
      default: tokens.push_back({Kind::literal, spec}); break;
    }
  }
  return tokens;
}

// Reads between `min_digits` and `max_digits` digits.
bool read_number(std::string_view& text, std::size_t min_digits, std::size_t max_digits, int& out) {
  std::size_t n = 0;
  int value = 0;
  // Stops at max_digits even when more digits follow, which the next token then has to match. The
  // callers ask for four at most, so value cannot overflow.
  while (n < max_digits && n < text.size() && is_ascii_digit(text[n])) {
    value = value * 10 + (text[n] - '0');
    ++n;
  }
  // Nothing is taken on failure: text and out stay as they were.
  if (n < min_digits) return false;
  text.remove_prefix(n);
  out = value;
  return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The fields of one or two digits: the values they take and where the value goes.
struct NumberField {
  int min;
  int max;
  int UtcDateTime::*target;  // none for %I, which waits for %p
};

// Empty for the kinds that match_tokens handles in its own switch. The years are among them
// because they need an exact number of digits.
std::optional<NumberField> number_field(Kind kind) {
  switch (kind) {
    // The day is checked once more against its month and year.
    case Kind::month: return NumberField{1, 12, &UtcDateTime::month};
    case Kind::day: return NumberField{1, 31, &UtcDateTime::day};
    case Kind::hour24: return NumberField{0, 23, &UtcDateTime::hour};
    case Kind::hour12: return NumberField{1, 12, nullptr};
    case Kind::minute: return NumberField{0, 59, &UtcDateTime::minute};
    case Kind::second: return NumberField{0, 59, &UtcDateTime::second};
    default: return std::nullopt;
  }
}

// Each token takes its part off the front of text, and the match counts only if nothing is left at
// the end. Otherwise a pattern ending in "%H:%M" would accept "10:00:30" and lose the seconds.
std::optional<std::int64_t> match_tokens(const std::vector<Token>& tokens, std::string_view text) {
  UtcDateTime time;
  // -1 means not read. The hour of a 12-hour clock is settled only after the loop, when AM or PM
  // is known.
  int hour12 = -1;
  int pm = -1;
  for (const Token& token : tokens) {
    int value = 0;
    if (const auto field = number_field(token.kind)) {
      if (!read_number(text, 1, 2, value) || value < field->min || value > field->max)
        return std::nullopt;
      (field->target != nullptr ? time.*(field->target) : hour12) = value;
      continue;
    }
    switch (token.kind) {
      case Kind::literal:
        if (text.empty() || text.front() != token.literal) return std::nullopt;
        text.remove_prefix(1);
        break;
      case Kind::year4:
        if (!read_number(text, 4, 4, value)) return std::nullopt;
        time.year = value;
        break;
      case Kind::year2:
        if (!read_number(text, 2, 2, value)) return std::nullopt;
        time.year = value < 70 ? 2000 + value : 1900 + value;
        break;
      case Kind::fraction: {
        if (text.empty() || text.front() != '.') break;  // the fraction is optional
        text.remove_prefix(1);
        std::size_t n = 0;
        std::uint32_t nanos = 0;
        while (n < text.size() && is_ascii_digit(text[n])) {
          // Digits past the ninth are taken but not used, which cuts the fraction off and keeps
          // nanos within 32 bits.
          if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[n] - '0');
          ++n;
        }
        if (n == 0) return std::nullopt;
        // Scales to nanoseconds: ".25" gives 25, and seven more factors of ten make it
        // 250,000,000.
        for (std::size_t k = n; k < 9; ++k) nanos *= 10;
        text.remove_prefix(n);
        time.nanosecond = nanos;
        break;
      }
      case Kind::am_pm:
        if (text.size() < 2 || lower(text[1]) != 'm') return std::nullopt;
        if (lower(text[0]) == 'a') {
          pm = 0;
        } else if (lower(text[0]) == 'p') {
          pm = 1;
        } else {
          return std::nullopt;
        }
        text.remove_prefix(2);
        break;
      default: break;  // the number fields, read above
    }
  }
  if (!text.empty()) return std::nullopt;
  if (hour12 >= 0) {
    if (pm < 0) return std::nullopt;
    // The remainder turns 12 into 0, so 12 AM is hour 0, 12 PM is hour 12 and 1 PM is hour 13.
    time.hour = hour12 % 12 + (pm == 1 ? 12 : 0);
  }
  if (!is_valid_date(time.year, time.month, time.day)) return std::nullopt;
  return epoch_ms_from_utc(time);
}

// Takes only digits with an optional sign, so a date such as "2024-01-05" is left to the later
// readings. "1704448800" is below the limit and becomes 1704448800000, while "1704448800000" is
// above it and stays as it is. A count that does not fit 64 bits gives nothing.
std::optional<std::int64_t> epoch_count(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_ascii_digit))
    return std::nullopt;
  // std::from_chars accepts a minus sign but no plus sign.
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t k_seconds_limit = 10'000'000'000ULL;
  // Negated as an unsigned number, because the smallest int64_t has no positive counterpart.
  // Values below the limit can be multiplied by 1000 without overflow.
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return magnitude < k_seconds_limit ? value * 1000 : value;
}

// Only texts that end in a zone designator or a numeric offset can be RFC 3339 here.
bool may_have_offset(std::string_view text) {
  // 20 is the length of "2024-01-05T10:00:00Z"; the check also keeps the indexes counted from the
  // end in range.
  if (text.size() < 20) return false;
  const char last = text.back();
  if (last == 'Z' || last == 'z') return true;
  const char sign = text[text.size() - 6];
  return (sign == '+' || sign == '-') && text[text.size() - 3] == ':';
}

// Fills from the last digit back and pads with zeros: 7 at width 2 gives "07". The value must not
// be negative, the width must not exceed the 8 bytes of digits, and higher digits that do not fit
// the width are dropped.
void append_digits(std::string& out, std::int64_t value, int width) {
  char digits[8];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

// The sample decides which patterns come first; the fallbacks follow in any case, and add skips a
// pattern already listed, so each keeps its earliest place. For "01/05/24 3:07 PM" the slash and
// the " pm" put the AM/PM patterns in front, and the one that reads it, "%m/%d/%y %I:%M %p", is
// not among the fallbacks.
std::vector<std::string> candidate_patterns(std::optional<std::string_view> sample) {
  std::vector<std::string> names;
  auto add = [&names](std::string_view pattern) {
    if (std::find(names.begin(), names.end(), pattern) == names.end()) names.emplace_back(pattern);
  };
  const std::string_view s = sample ? trim_ascii(*sample) : std::string_view();
  if (!s.empty()) {
    const bool has_dot = s.find('.') != std::string_view::npos;
    std::string folded(s);
    std::transform(folded.begin(), folded.end(), folded.begin(), lower);
    const bool has_day_half =
        folded.find(" am") != std::string::npos || folded.find(" pm") != std::string::npos;
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
      if (s.find('T') != std::string_view::npos) {
        if (has_dot) {
          add("%Y-%m-%dT%H:%M:%S%.f");
          add("%Y-%m-%dT%H:%M:%S");
        } else {
          add("%Y-%m-%dT%H:%M:%S");
          add("%Y-%m-%dT%H:%M:%S%.f");
        }
      } else if (has_dot) {
        add("%Y-%m-%d %H:%M:%S%.f");
        add("%Y-%m-%d %H:%M:%S");
        add("%Y-%m-%d %H:%M");
      } else {
        add("%Y-%m-%d %H:%M:%S");
        add("%Y-%m-%d %H:%M");
        add("%Y-%m-%d %H:%M:%S%.f");
      }
    } else if (s.find('/') != std::string_view::npos) {
      if (has_day_half) {
        for (auto pattern : k_day_half_patterns) add(pattern);
      } else {
        for (auto pattern : k_slash_patterns) add(pattern);
      }
    }
  }
  for (auto pattern : k_fallback_patterns) add(pattern);
  return names;
}

}  // namespace

TimestampPatterns::TimestampPatterns(std::vector<std::string> names) : names_(std::move(names)) {
  compiled_.reserve(names_.size());
  // Reads the member, as the parameter has been moved from.
  for (const auto& name : names_) compiled_.push_back(compile(name));
}

std::optional<std::int64_t> TimestampPatterns::match(std::string_view text) const {
  for (const auto& tokens : compiled_) {
    if (auto instant = match_tokens(tokens, text)) return instant;
  }
  return std::nullopt;
}

CsvTimestampParser::CsvTimestampParser(std::optional<std::string_view> sample)
    : patterns_(candidate_patterns(sample)) {}

std::optional<std::int64_t> CsvTimestampParser::parse(std::string_view text) const {
  text = trim_ascii(text);
  if (text.empty()) return std::nullopt;
  // Comes first without taking anything from the patterns, which all contain separators:
  // "20240105" is read as that many seconds, not as a date.
  if (auto count = epoch_count(text)) return count;
  if (may_have_offset(text)) {
    // A text that only looks as if it ended in an offset goes on to the patterns.
    if (auto instant = parse_rfc3339_epoch_ms(text)) return *instant;
  }
  return patterns_.match(text);
}

// Builds and compiles the pattern list on each call; for many texts with one sample, a single
// CsvTimestampParser does that work once.
std::optional<std::int64_t> parse_csv_timestamp(std::string_view text,
                                                std::optional<std::string_view> sample) {
  return CsvTimestampParser(sample).parse(text);
}

void format_epoch_ms_into(std::int64_t epoch_ms, std::string& out) {
  out.clear();
  const auto time = utc_from_epoch_ms(epoch_ms);
  if (!time) {
    out = "1970-01-01 00:00:00";
    return;
  }
  // append_digits writes no sign and a fixed width, so other years take the general formatter.
  if (time->year < 0 || time->year > 9999) {
    out = format_date_time(*time);
    return;
  }
  append_digits(out, time->year, 4);
  out.push_back('-');
  append_digits(out, time->month, 2);
  out.push_back('-');
  append_digits(out, time->day, 2);
  out.push_back(' ');
  append_digits(out, time->hour, 2);
  out.push_back(':');
  append_digits(out, time->minute, 2);
  out.push_back(':');
  append_digits(out, time->second, 2);
}

void EpochMsTextAppender::append(std::int64_t epoch_ms, std::string& out) {
  constexpr std::int64_t k_ms_per_day = 86'400'000;
  // Rounds down before 1970: for -1 ms the quotient is 0 and the remainder negative, so the day is
  // -1.
  const std::int64_t day = epoch_ms / k_ms_per_day - (epoch_ms % k_ms_per_day < 0 ? 1 : 0);
  // An empty day_ differs from every day, so the first call takes this branch too.
  if (day != day_) {
    format_epoch_ms_into(epoch_ms, whole_);
    out += whole_;
    // Kept only for a date written in the usual form, which every instant of its day shares.
    const auto time = utc_from_epoch_ms(epoch_ms);
    day_.reset();
    if (time && time->year >= 0 && time->year <= 9999) {
      day_ = day;
      date_.assign(whole_, 0, 11);
    }
    return;
  }
  // Counted from the start of the day, so it is not negative: -1 ms on day -1 gives 86,399, which
  // is 23:59:59. Only days of the years 0 to 9999 get here, so the product cannot overflow.
  const auto second = static_cast<int>((epoch_ms - day * k_ms_per_day) / 1000);
  const int fields[] = {second / 3600, second / 60 % 60, second % 60};
  char time[8] = {'0', '0', ':', '0', '0', ':', '0', '0'};
  for (int i = 0; i < 3; ++i) {
    time[i * 3] = static_cast<char>('0' + fields[i] / 10);
    time[i * 3 + 1] = static_cast<char>('0' + fields[i] % 10);
  }
  out += date_;
  out.append(time, sizeof time);
}

std::string format_epoch_ms(std::int64_t epoch_ms) {
  std::string out;
  format_epoch_ms_into(epoch_ms, out);
  return out;
}

}  // namespace corvane::trend
