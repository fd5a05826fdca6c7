/*
 * Checks the text codecs: base64, hex, UUIDs, calendar arithmetic and RFC 3339 times. Most tests
 * walk a table of inputs with their expected results, and refusals are compared by their exact
 * error text, so rewording an error breaks them. Base64 is also compared with OpenSSL, through its
 * command line and its library, over generated data. The time tests build on each other: epoch
 * milliseconds to calendar fields and back, then time points, then their written form.
 */
#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "core/base64.hpp"
#include "core/hex.hpp"
#include "core/time_text.hpp"
#include "core/uuid.hpp"
#include "support/temp_dir.hpp"

namespace corvane {
namespace {

using namespace std::chrono;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Returns what the command wrote to standard output. The result is empty if the pipe cannot be
// opened, and the exit status is not passed on, so a caller has to check for missing output.
std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  // fgets() takes at most 4095 characters at a time and adds a NUL; a longer line is put together
  // over several rounds.
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
  ::pclose(pipe);
  return output;
}

// ---- base64 ----

// RFC 4648, section 10.
struct Base64Vector {
  const char* plain;
  const char* padded;
  const char* unpadded;
};
// Lengths 0 to 6 cover every remainder of three. One byte left over gives two symbols and "==",
// two give three symbols and "=", none gives no padding.
constexpr Base64Vector k_rfc4648[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
};

TEST(Base64, MatchesTheRfc4648Vectors) {
  for (const auto& v : k_rfc4648) {
    // The padded form is encoded from text and the unpadded one from bytes, so both kinds of
    // argument are used.
    EXPECT_EQ(base64_encode(std::string_view(v.plain)), v.padded);
    EXPECT_EQ(base64_encode_unpadded(bytes_of(v.plain)), v.unpadded);
    auto padded = base64_decode(v.padded);
    ASSERT_TRUE(padded) << v.padded << ": " << padded.error();
    EXPECT_EQ(*padded, bytes_of(v.plain));
    auto unpadded = base64_decode_unpadded(v.unpadded);
    ASSERT_TRUE(unpadded) << v.unpadded << ": " << unpadded.error();
    EXPECT_EQ(*unpadded, bytes_of(v.plain));
  }
}

TEST(Base64, AgreesWithTheOpensslCliOnEveryByteValue) {
  corvane::testing::TempDir dir;
  std::vector<std::uint8_t> data;
  // As 37 is odd, the first 256 steps give each byte value once. Adding i / 256 shifts every later
  // run, so that it does not repeat the one before: byte 256 is 1, where byte 0 was 0. The length
  // of 1000 leaves one byte over, so the text ends in "==".
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<std::uint8_t>(i * 37 + i / 256));
  const auto path = dir / "data.bin";
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the command reads it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // -A keeps the output on one line; without it OpenSSL breaks the text into lines and the
  // comparison would fail.
  const auto expected = run_command("openssl base64 -A -in '" + path.string() + "'");
  ASSERT_FALSE(expected.empty()) << "openssl did not run";
  EXPECT_EQ(base64_encode(data), expected);
  auto decoded = base64_decode(expected);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, data);
}

// Long inputs are encoded 24 bytes a step where the processor allows it: every length
// around those steps, at every alignment, and pieces written one after another, must give
// OpenSSL's encoding.
TEST(Base64, AgreesWithOpensslAtEveryLengthAndInPieces) {
  std::vector<std::uint8_t> data(200);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i * 181 + (i >> 3) * 29 + 7);
  const auto openssl = [](std::span<const std::uint8_t> in) {
    // EVP_EncodeBlock() also writes a NUL after the text, hence the extra byte. It returns the
    // length without it, and resize() cuts to that: 4 input bytes need 9 bytes of room and give 8
    // symbols.
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    out.resize(static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data()), in.data(), static_cast<int>(in.size()))));
    return out;
  };
  // The offset moves the start of the input by 0, 1 or 2 bytes. Sizes run from 0 up to the end of
  // the data, so to 200 at offset 0 and 198 at offset 2.
  for (std::size_t offset = 0; offset < 3; ++offset) {
    for (std::size_t size = 0; offset + size <= data.size(); ++size) {
      const std::span<const std::uint8_t> in(data.data() + offset, size);
      SCOPED_TRACE(::testing::Message() << "offset " << offset << ", size " << size);
      EXPECT_EQ(base64_encode(in), openssl(in));
    }
  }
  // Pieces of 3, 48 and 99 bytes, then the rest.
  std::string joined(base64_encoded_size(data.size()), '\0');
  char* out = joined.data();
  std::span<const std::uint8_t> rest(data);
  // All three sizes are multiples of 3, so no piece ends in padding, which would be wrong in the
  // middle of the text. They give 4, 64 and 132 symbols, and the remaining 50 bytes give 68,
  // together the 268 that 200 bytes need.
  for (const std::size_t piece : {3, 48, 99}) {
    // Returns the position just after the symbols written, which is where the next piece goes.
    out = base64_encode_into(rest.first(piece), out);
    rest = rest.subspan(piece);
  }
  out = base64_encode_into(rest, out);
  // The predicted size must be exact: too small would mean writing past the end of the string, too
  // large would leave NULs behind the text.
  EXPECT_EQ(out, joined.data() + joined.size());
  EXPECT_EQ(joined, openssl(data));
}

TEST(Base64, StrictDecodingRefusesAnythingNonCanonical) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Numbers in the errors are byte values and offsets counted from 0. "Zh==" is refused because h
  // stands for 100001 and its low four bits belong to no byte; ignoring them would give the same
  // "f" as "Zg==", so one value would have two texts. "Zm9=" has two such spare bits. "Zm9vY"
  // leaves a single symbol, 6 bits, too few for a byte. A '=' before the end counts as a bad
  // symbol.
  const Case padded_cases[] = {
      {"Zg", "Invalid padding."},
      {"Zg=", "Invalid padding."},
      {"Zg===", "Invalid padding."},
      {"Zm9v=", "Invalid padding."},
      {"====", "Invalid padding."},
      {"Z===", "Invalid input length."},
      {"Zm9vY", "Invalid input length."},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm=v", "Invalid symbol 61, offset 2."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {" Zm9v", "Invalid symbol 32, offset 0."},
      {"Zm9v Yg==", "Invalid symbol 32, offset 4."},
      {"Zm-v", "Invalid symbol 45, offset 2."},
      {"Zm_v", "Invalid symbol 95, offset 2."},
      {"Zm\xc3\xa9", "Invalid symbol 195, offset 2."},
  };
  for (const auto& c : padded_cases) {
    auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
  // Here '=' is never padding, so "Zg==" fails at its first '='. The rule about spare bits is the
  // same as in the padded form.
  const Case unpadded_cases[] = {
      {"Zg==", "Invalid symbol 61, offset 2."},
      {"Zm9vY", "Invalid input length."},
      {"Zh", "Invalid last symbol 104, offset 1."},
      {"Zm9", "Invalid last symbol 57, offset 2."},
  };
  for (const auto& c : unpadded_cases) {
    auto decoded = base64_decode_unpadded(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

TEST(Base64, AKeyTextWithALineEndIsRefused) {
  const std::vector<std::uint8_t> key(32, 0xab);
  const auto text = base64_encode(key);
  // 32 bytes make 11 groups of three, the last one incomplete, so 44 symbols. The line end added
  // below is therefore at offset 44.
  ASSERT_EQ(text.size(), 44u);
  EXPECT_EQ(base64_decode(text).value(), key);
  auto with_line_end = base64_decode(text + "\n");
  ASSERT_FALSE(with_line_end);
  EXPECT_EQ(with_line_end.error(), "Invalid symbol 10, offset 44.");
}

// ---- hex ----

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  // RFC 4648, section 10 (base16).
  EXPECT_EQ(hex_encode(bytes_of("foobar")), "666f6f626172");
  EXPECT_EQ(hex_decode("666F6F626172").value(), bytes_of("foobar"));
  EXPECT_EQ(hex_decode("666f6F626172").value(), bytes_of("foobar"));
  // Each byte must give two digits; dropping a leading zero would turn 0x0f into "f" and shift all
  // that follows.
  EXPECT_EQ(hex_encode(std::vector<std::uint8_t>{0x00, 0x0f, 0xf0, 0xff}), "000ff0ff");
  EXPECT_TRUE(hex_decode("").value().empty());

  struct Case {
    const char* text;
    const char* error;
  };
  // "00 11" and "00\n" also have an odd length, but the bad character is what gets reported; the
  // count is named only where all characters are digits. Positions start at 0, and a control
  // character is shown as an escape.
  const Case cases[] = {
      {"abc", "Odd number of digits"},
      {"0g", "Invalid character 'g' at position 1"},
      {"00 11", "Invalid character ' ' at position 2"},
      {"00\n", "Invalid character '\\x0a' at position 2"},
  };
  for (const auto& c : cases) {
    auto decoded = hex_decode(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

// ---- UUID ----

TEST(Uuid, RandomIdsAreVersion4InLowerCaseCanonicalForm) {
  // The third group starts with the version digit 4. The fourth starts with 8, 9, a or b, the
  // digits whose top two bits are 10.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto id = Uuid::random_v4();
    EXPECT_EQ(id.version(), 4);
    // The mask keeps the top two bits of byte 8, which must be 10; the other six are free.
    EXPECT_EQ(id.bytes()[8] & 0xc0, 0x80);  // RFC 4122 variant
    const auto text = id.to_string();
    EXPECT_TRUE(std::regex_match(text, form)) << text;
    seen.insert(text);
  }
  // A version 4 id has 122 random bits, so a repeat among 200 points to a broken source rather
  // than to chance.
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_TRUE(std::regex_match(new_uuid_v4(), form));
}

TEST(Uuid, ParsesTheCanonicalFormOnly) {
  // The example of RFC 4122, section 3.
  auto parsed = Uuid::parse("F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6");
  ASSERT_TRUE(parsed) << parsed.error();
  // Bytes stand in the order of the text, with no swapping of the first three groups. The version
  // is the high half of byte 6: 0x11 gives 1.
  const Uuid::Bytes expected = {0xf8, 0x1d, 0x4f, 0xae, 0x7d, 0xec, 0x11, 0xd0,
                                0xa7, 0x65, 0x00, 0xa0, 0xc9, 0x1e, 0x6b, 0xf6};
  EXPECT_EQ(parsed->bytes(), expected);
  EXPECT_EQ(parsed->version(), 1);
  EXPECT_EQ(parsed->to_string(), "f81d4fae-7dec-11d0-a765-00a0c91e6bf6");

  struct Case {
    const char* text;
    const char* error;
  };
  // The first two are refused by length alone, although their digits are valid. In the fourth the
  // length is right but a digit stands at position 23, where the last hyphen belongs.
  const Case cases[] = {
      {"f81d4fae7dec11d0a76500a0c91e6bf6", "invalid UUID length 32, expected 36 characters"},
      {"{f81d4fae-7dec-11d0-a765-00a0c91e6bf6}", "invalid UUID length 38, expected 36 characters"},
      {"f81d4fae-7dec-11d0-a765-00a0c91e6bfg", "invalid UUID character at position 35"},
      {"f81d4fae-7dec-11d0-a76500-a0c91e6bf6", "invalid UUID character at position 23"},
      {"f81d4fae 7dec-11d0-a765-00a0c91e6bf6", "invalid UUID character at position 8"},
      {"f81d4fae-7dec-11d0-a765-00a0c91e6bf ", "invalid UUID character at position 35"},
  };
  for (const auto& c : cases) {
    auto bad = Uuid::parse(c.text);
    ASSERT_FALSE(bad) << c.text;
    EXPECT_EQ(bad.error(), c.error) << c.text;
  }
}

// ---- time texts ----

TEST(Calendar, DaysAndDatesFollowTheProlepticGregorianCalendar) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  // 30 years of 365 days and 7 leap days make 10957 up to 2000-01-01; 31 and 28 more days reach 29
  // February.
  EXPECT_EQ(days_from_civil(2000, 2, 29), 11016);
  // Year 0 exists in this calendar and comes just before year 1.
  EXPECT_EQ(days_from_civil(0, 3, 1), -719468);
  EXPECT_TRUE(is_valid_date(2000, 2, 29));
  EXPECT_TRUE(is_valid_date(2024, 2, 29));
  // 1900 divides by 100 but not by 400, so it is no leap year, unlike 2000 above.
  EXPECT_FALSE(is_valid_date(1900, 2, 29));
  EXPECT_FALSE(is_valid_date(2023, 2, 29));
  EXPECT_FALSE(is_valid_date(2024, 4, 31));
  EXPECT_FALSE(is_valid_date(2024, 13, 1));
  EXPECT_FALSE(is_valid_date(2024, 1, 0));
}

TEST(Calendar, EpochMillisecondsConvertBothWaysAcrossTheWholeRange) {
  struct Case {
    std::int64_t epoch_ms;
    const char* date_time;  // "%Y-%m-%d %H:%M:%S"
    // Counted forward from the second shown, also before 1970: -1 ms is 23:59:59 with 999 here,
    // not 00:00:00 with a negative part.
    std::uint32_t millisecond;
  };
  // Values checked with GNU date (date -u -d @<seconds>).
  const Case cases[] = {
      {0, "1970-01-01 00:00:00", 0},
      {-1, "1969-12-31 23:59:59", 999},
      {1714564800123, "2024-05-01 12:00:00", 123},
      {951782400000, "2000-02-29 00:00:00", 0},
      {-62135596800000, "0001-01-01 00:00:00", 0},
      {-62167219201000, "-0001-12-31 23:59:59", 0},
      {253402300800000, "+10000-01-01 00:00:00", 0},
      {8210298412799999, "+262143-12-31 23:59:59", 999},
      {-8334632851200000, "-262144-01-01 00:00:00", 0},
  };
  for (const auto& c : cases) {
    const auto time = utc_from_epoch_ms(c.epoch_ms);
    ASSERT_TRUE(time) << c.epoch_ms;
    // Years below 0 or above 9999 are written with a sign, as "-0001" and "+10000".
    EXPECT_EQ(format_date_time(*time), c.date_time) << c.epoch_ms;
    EXPECT_EQ(time->nanosecond, c.millisecond * 1'000'000u) << c.epoch_ms;
    // Converting back must give the same number, so rounding in either direction would show.
    EXPECT_EQ(epoch_ms_from_utc(*time), c.epoch_ms);
  }
  // The first two lie one millisecond beyond the last and the first moment of the table above. The
  // extremes of the type must give no value either, rather than overflow.
  for (std::int64_t outside :
       {std::int64_t{8210298412800000}, std::int64_t{-8334632851200001}, INT64_MAX, INT64_MIN})
    EXPECT_EQ(utc_from_epoch_ms(outside), std::nullopt) << outside;

  const auto t = utc_from_epoch_ms(1714564800123).value();
  EXPECT_EQ(format_date(t), "2024-05-01");
  EXPECT_EQ(format_compact_date_time(t), "20240501120000");
}

TEST(Calendar, TimePointsFloorToTheMillisecond) {
  const system_clock::time_point before_epoch{-1ns};
  // Integer division would cut -1 ns to 0 and put the moment after the epoch; rounding down gives
  // -1.
  EXPECT_EQ(to_epoch_ms(before_epoch), -1);
  // 1.999999 ms becomes 1, so nothing is rounded up.
  EXPECT_EQ(to_epoch_ms(system_clock::time_point{1'999'999ns}), 1);
  EXPECT_EQ(time_point_from_epoch_ms(-1).time_since_epoch(), -1ms);
  const auto t = utc_from_time_point(system_clock::time_point{-1ns});
  EXPECT_EQ(format_date_time(t), "1969-12-31 23:59:59");
  // The calendar form keeps full nanoseconds, unlike the millisecond conversions above.
  EXPECT_EQ(t.nanosecond, 999'999'999u);
}

TEST(Rfc3339, WritesUtcWithTheFewestExactFractionDigits) {
  const auto base = sys_days{2024y / 5 / 1} + 12h;
  struct Case {
    system_clock::time_point time;
    const char* text;
  };
  // The fraction has 0, 3, 6 or 9 digits, the shortest of these that loses nothing. 100 ms is thus
  // ".100", not ".1", and a single nanosecond takes all nine.
  const Case cases[] = {
      {base, "2024-05-01T12:00:00+00:00"},
      {base + 123ms, "2024-05-01T12:00:00.123+00:00"},
      {base + 100ms, "2024-05-01T12:00:00.100+00:00"},
      {base + 123456us, "2024-05-01T12:00:00.123456+00:00"},
      {base + 123456789ns, "2024-05-01T12:00:00.123456789+00:00"},
      {base + 1ns, "2024-05-01T12:00:00.000000001+00:00"},
      {system_clock::time_point{}, "1970-01-01T00:00:00+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_rfc3339(c.time), c.text);
  EXPECT_EQ(to_rfc3339(*utc_from_epoch_ms(253402300800000)), "+10000-01-01T00:00:00+00:00");
}

TEST(Rfc3339, ReadsOffsetsIntoUtc) {
  struct Case {
    const char* text;
    // The moment in UTC: the offset is subtracted from the written time, so 12:00 at +01:00 is the
    // same value as 11:00 at Z.
    std::int64_t epoch_ms;
  };
  // RFC 3339 section 5.8, then the forms the console meets; values from Python's datetime.
  const Case cases[] = {
      {"1985-04-12T23:20:50.52Z", 482196050520},
      {"1996-12-19T16:39:57-08:00", 851042397000},
      {"1990-12-31T23:59:60Z", 662688000000},
      {"1990-12-31T15:59:60-08:00", 662688000000},
      {"1937-01-01T12:00:27.87+00:20", -1041337172130},
      {"2024-03-01T12:00:00+01:00", 1709290800000},
      {"2024-03-01t11:00:00z", 1709290800000},
      {"2024-03-01 11:00:00+00:00", 1709290800000},
      {"2024-03-01T11:00:00-00:00", 1709290800000},
      {"2024-05-01T12:00:00.1239999999+00:00", 1714564800123},
      {"0000-01-01T00:00:00+23:59", -62167305540000},
  };
  for (const auto& c : cases) {
    auto ms = parse_rfc3339_epoch_ms(c.text);
    ASSERT_TRUE(ms) << c.text << ": " << ms.error();
    // Second 60 counts on into the next minute, so 23:59:60 on the last day of 1990 equals the
    // start of 1991. Digits beyond the millisecond are cut off: .1239999999 gives 123. With +23:59
    // the first minute of year 0 falls in the year before, which is still in range.
    EXPECT_EQ(*ms, c.epoch_ms) << c.text;
  }
  auto fine = parse_rfc3339("2024-05-01T14:00:00.123456789+02:00");
  ASSERT_TRUE(fine);
  // parse_rfc3339() keeps the nanoseconds that the millisecond form drops. Written out again, the
  // time is in UTC, so 14:00 at +02:00 comes back as 12:00.
  EXPECT_EQ(to_rfc3339(*fine), "2024-05-01T12:00:00.123456789+00:00");
}

TEST(Rfc3339, RefusesOtherFormsWithAClearError) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A text that is well formed as far as it goes but stops early is "premature"; a character that
  // does not fit its place is "invalid", such as the missing colon in "+0100"; anything after a
  // complete time is "trailing". Values are "out of range" when the form is right but no such
  // moment exists: second 60 is accepted as a leap second, 61 is not.
  const Case cases[] = {
      {"", "premature end of input"},
      {"2024-03-01", "premature end of input"},
      {"2024-03-01T12:00:00", "premature end of input"},
      {"2024-03-01T12:00:00.", "premature end of input"},
      {"2024-03-01T12:00:00+01", "premature end of input"},
      {"2024-03-01 12:00", "premature end of input"},
      {"2024-3-01T12:00:00Z", "input contains invalid characters"},
      {"24-03-01T12:00:00Z", "input contains invalid characters"},
      {"2024-03-01_12:00:00Z", "input contains invalid characters"},
      {"2024-03-01T12:00:00.Z", "input contains invalid characters"},
      {"2024-03-01T12:00:00+0100", "input contains invalid characters"},
      {"2024-03-01T12:00:00 UTC", "input contains invalid characters"},
      {"+2024-03-01T12:00:00Z", "input contains invalid characters"},
      {"2024-03-01T12:00:00Z ", "trailing input"},
      {"2024-03-01T12:00:00+01:00:00", "trailing input"},
      {"2023-02-29T12:00:00Z", "input is out of range"},
      {"2024-13-01T12:00:00Z", "input is out of range"},
      {"2024-00-01T12:00:00Z", "input is out of range"},
      {"2024-03-01T24:00:00Z", "input is out of range"},
      {"2024-03-01T12:60:00Z", "input is out of range"},
      {"2024-03-01T12:00:61Z", "input is out of range"},
      {"2024-03-01T12:00:00+24:00", "input is out of range"},
      {"2024-03-01T12:00:00+01:60", "input is out of range"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace corvane
