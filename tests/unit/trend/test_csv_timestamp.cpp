/*
 * Checks the conversion of CSV time text to epoch milliseconds in UTC, and back to text. Parsing
 * takes the text and an optional sample, whose form puts matching patterns ahead of the fallbacks;
 * text that fits nothing gives no value rather than an error. Formatting goes the other way at
 * whole seconds, either one instant at a time or through an appender that must give the same texts
 * over a run. Expected instants are mostly built with ms, so the tables can be read as calendar
 * dates.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/time_text.hpp"
#include "trend/csv_timestamp.hpp"

namespace corvane::trend {
namespace {

// The last field of UtcDateTime takes nanoseconds, hence the factor of a million; 999 ms becomes
// 999,000,000, which still fits 32 bits.
std::int64_t ms(std::int64_t year, int month, int day, int hour, int minute, int second,
                std::uint32_t millis = 0) {
  return epoch_ms_from_utc(UtcDateTime{year, month, day, hour, minute, second, millis * 1'000'000});
}

TEST(CsvTimestamp, ReadsEpochCountsOffsetsAndPatterns) {
  struct Case {
    std::string text;
    std::optional<std::string> sample;
    std::optional<std::int64_t> expected;
  };
  const std::optional<std::string> none;
  // The 10^10 limit looks at the size of the number: 9999999999 is multiplied by 1000, while
  // 10000000000 is taken as it is and lands in 1970. Slashed dates are read month first, with or
  // without a sample, so 1/5/2024 is 5 January. In the 12-hour form 12:30 AM is 00:30, and 13 with
  // PM matches nothing.
  const std::vector<Case> cases = {
      // epoch counts: seconds below 10^10, else milliseconds
      {"1700000000", none, 1'700'000'000'000},
      {"1700000000000", none, 1'700'000'000'000},
      {"+1700000000", none, 1'700'000'000'000},
      {"-1", none, -1000},
      {"9999999999", none, 9'999'999'999'000},
      {"10000000000", none, 10'000'000'000},
      {"-9223372036854775808", none, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", none, std::nullopt},  // beyond 64 bits, and no pattern
      {"+-5", none, std::nullopt},
      // RFC 3339 with an offset, converted to UTC
      {"2024-01-05T10:00:00+02:00", none, ms(2024, 1, 5, 8, 0, 0)},
      {"2024-01-05 10:00:00+02:00", none, ms(2024, 1, 5, 8, 0, 0)},
      {"2024-01-05t10:00:00.250Z", none, ms(2024, 1, 5, 10, 0, 0, 250)},
      // no offset: UTC
      {"2024-01-05 10:00:00", none, ms(2024, 1, 5, 10, 0, 0)},
      {"  2024-01-05 10:00:00  ", none, ms(2024, 1, 5, 10, 0, 0)},
      {"2024-01-05 10:00:00.123456", none, ms(2024, 1, 5, 10, 0, 0, 123)},
      {"2024-01-05T10:00:00", none, ms(2024, 1, 5, 10, 0, 0)},
      {"2024-01-05 10:00", none, ms(2024, 1, 5, 10, 0, 0)},
      {"2024/01/05 10:00:00", none, ms(2024, 1, 5, 10, 0, 0)},
      {"1/5/2024 10:00:00", none, ms(2024, 1, 5, 10, 0, 0)},
      {"1/5/2024 1:30:00 pm", none, ms(2024, 1, 5, 13, 30, 0)},
      {"1/5/2024 12:30:00 AM", none, ms(2024, 1, 5, 0, 30, 0)},
      // the sample puts its own patterns first
      {"1/5/2024 1:30 PM", "1/5/2024 1:00 PM", ms(2024, 1, 5, 13, 30, 0)},
      {"05/01/2024 00:00", "05/01/2024 00:00", ms(2024, 5, 1, 0, 0, 0)},
      {"25/12/2024 00:00", "05/01/2024 00:00", std::nullopt},     // month first: no 25th month
      {"05/01/2024 00:00", "2024-05-01 00:00:00", std::nullopt},  // fallbacks need seconds
      {"1/5/24 10:00", "1/5/24 09:00", ms(2024, 1, 5, 10, 0, 0)},
      {"1/5/75 10:00", "1/5/24 09:00", ms(1975, 1, 5, 10, 0, 0)},
      {"1/5/70 10:00", "1/5/24 09:00", ms(1970, 1, 5, 10, 0, 0)},  // two-digit years turn at 70
      {"1/5/69 10:00", "1/5/24 09:00", ms(2069, 1, 5, 10, 0, 0)},
      {"2024-01-05T10:00:00.5", "2024-01-05T09:00:00.1", ms(2024, 1, 5, 10, 0, 0, 500)},
      // what matches nothing
      {"", none, std::nullopt},
      {"   ", none, std::nullopt},
      {"2024-02-30 10:00:00", none, std::nullopt},
      {"2024-01-05 24:00:00", none, std::nullopt},
      {"2024-01-05 10:00:00 extra", none, std::nullopt},
      {"1/5/2024 13:30:00 PM", none, std::nullopt},
      {"yesterday", none, std::nullopt},
  };
  for (const auto& c : cases) {
    // The view borrows the string held by the case, which outlives the call.
    std::optional<std::string_view> sample;
    if (c.sample) sample = *c.sample;
    EXPECT_EQ(parse_csv_timestamp(c.text, sample), c.expected)
        << "'" << c.text << "' sample '" << c.sample.value_or("(none)") << "'";
  }
}

TEST(CsvTimestamp, SamplePatternsComeFirstAndFallbacksAreNotRepeated) {
  const CsvTimestampParser dashes(std::optional<std::string_view>("2024-01-05 10:00:00.5"));
  EXPECT_EQ(dashes.patterns().front(), "%Y-%m-%d %H:%M:%S%.f");
  // A sample that only repeats fallback patterns changes their order, not their number.
  EXPECT_EQ(dashes.patterns().size(), 9u);  // the sample's 3 are fallbacks too, listed once
  const CsvTimestampParser day_half(std::optional<std::string_view>("1/5/2024 1:00 PM"));
  // The sample has no seconds, yet the pattern with seconds leads: a sample stands for a family of
  // related forms, not just its own.
  EXPECT_EQ(day_half.patterns().front(), "%m/%d/%Y %I:%M:%S %p");
  EXPECT_EQ(day_half.patterns().size(), 12u);  // 4 + 9 fallbacks, one shared
  EXPECT_EQ(CsvTimestampParser(std::nullopt).patterns().size(), 9u);
}

TEST(CsvTimestamp, FormatsTheWholeSecondInUtc) {
  EXPECT_EQ(format_epoch_ms(ms(2024, 1, 5, 10, 0, 0, 999)), "2024-01-05 10:00:00");
  // Rounds down, not towards zero: one millisecond before the epoch belongs to the last second of
  // 1969.
  EXPECT_EQ(format_epoch_ms(-1), "1969-12-31 23:59:59");
  EXPECT_EQ(format_epoch_ms(0), "1970-01-01 00:00:00");
  // Beyond the calendar's range (a 17-digit count of milliseconds is about 317,000 years).
  EXPECT_EQ(format_epoch_ms(10'000'000'000'000'000), "1970-01-01 00:00:00");
  // Instants outside the calendar's range share the text of instant 0, so the text alone cannot
  // tell them apart.
  EXPECT_EQ(format_epoch_ms(std::numeric_limits<std::int64_t>::min()), "1970-01-01 00:00:00");
  // Years of more than four digits carry a plus sign.
  EXPECT_EQ(format_epoch_ms(ms(12000, 1, 1, 0, 0, 0)), "+12000-01-01 00:00:00");
}

TEST(CsvTimestamp, TextsOfARunOfInstantsAreThoseOfEachAlone) {
  // Across midnight both ways, before 1970, a day again after another, and out of range.
  const std::int64_t midnight = ms(2024, 3, 1, 0, 0, 0);
  // The order matters, as each entry is a step from the one before. The first step goes from 29
  // February to 1 March, and midnight + 3'723'456 is 01:02:03 on that day. -86'400'000 is the
  // first instant of 31 December 1969, and one millisecond less falls on the 30th. Going from year
  // 12000 to 9999 also shortens the text.
  const std::int64_t instants[] = {midnight - 1,
                                   midnight,
                                   midnight + 86'399'999,
                                   midnight + 3'723'456,
                                   midnight - 86'400'000,
                                   midnight,
                                   -1,
                                   -86'400'000,
                                   -86'400'001,
                                   0,
                                   10'000'000'000'000'000,
                                   10'000'000'000'000'001,
                                   ms(12000, 1, 1, 0, 0, 0),
                                   ms(12000, 1, 1, 0, 0, 1),
                                   ms(9999, 12, 31, 23, 59, 59),
                                   std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max()};
  // One appender serves the whole run, so that anything it carries from one instant to the next
  // would show as a difference; a new one for each instant would hide that.
  EpochMsTextAppender appender;
  std::string texts;
  std::string expected;
  for (const std::int64_t instant : instants) {
    appender.append(instant, texts);
    expected += format_epoch_ms(instant) + "|";
    // The appender adds to the string without a separator, so the bar is put in here to match the
    // expected text.
    texts += "|";
  }
  EXPECT_EQ(texts, expected);
}

}  // namespace
}  // namespace corvane::trend
