/*
 * Builds the message texts of record read errors and the shortest decimal texts of floating-point
 * values. Number formatting has two stages: `format_shortest` gets the digits and exponent from
 * `std::to_chars`, and `layout_decimal` decides where the dot, the padding zeros or an exponent
 * go. The `found` functions make phrases that fit the first argument of `errors::invalid_type` and
 * `errors::invalid_value`. Among them, `floating` goes through `format_double`, so numbers in
 * error texts follow the same layout rules. The functions keep no state between calls.
 */
#include "records/error.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace corvane::records {

std::string ReadError::text() const {
  if (!position_) return message_;
  return message_ + " at line " + std::to_string(position_->line) + " column " +
         std::to_string(position_->column);
}

namespace {

// Lays out shortest round-trip digits: `digits` (no dot) times ten to the power `k`, in plain
// notation for 10^(min_kk-1) <= v < 10^max_kk.
std::string layout_decimal(bool negative, std::string_view digits, int k, int min_kk, int max_kk) {
  std::string out = negative ? "-" : "";
  const int length = static_cast<int>(digits.size());
  // `kk` is where the decimal point falls, counted from the first digit. Digits "15" with `k` = -8
  // give `kk` = -6, below the double limit of -4, so the result is "1.5e-7".
  const int kk = length + k;  // 10^(kk-1) <= v < 10^kk
  // Whole values: "12" with `k` = 2 becomes "1200.0".
  if (k >= 0 && kk <= max_kk) {
    out.append(digits);
    out.append(static_cast<std::size_t>(k), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= max_kk) {
    // Here `k` is negative, so `kk` is less than `length` and at least one digit follows the dot:
    // "25" with `k` = -1 splits after one digit into "2.5".
    out.append(digits.substr(0, static_cast<std::size_t>(kk)));
    out.push_back('.');
    out.append(digits.substr(static_cast<std::size_t>(kk)));
  } else if (kk >= min_kk && kk <= 0) {
    // "12" with `k` = -5 has `kk` = -3, so three zeros go before the digits: "0.00012".
    out.append("0.");
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    // A single digit takes no dot, which gives "1e20" and not "1.e20".
    if (length > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    out.push_back('e');
    out.append(std::to_string(kk - 1));
  }
  return out;
}

// Doubles: plain from 1e-5 up to below 1e16; floats: from 1e-6 up to below 1e13.
template <class F>
std::string format_shortest(F v) {
  constexpr bool single = sizeof(F) == sizeof(float);
  constexpr int min_kk = single ? -5 : -4;
  constexpr int max_kk = single ? 13 : 16;
  if (!std::isfinite(v)) return "null";
  // Negative zero compares equal to 0, so only `signbit` can tell the two texts apart.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision argument `to_chars` writes the fewest digits that read back as the same
  // `F`. The overload follows `F`, so a float must not be widened to double before this call.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;
  std::string_view s(buf, static_cast<std::size_t>(end - buf));
  bool negative = false;
  if (s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  const auto e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  auto exp_text = s.substr(e + 1);
  // `to_chars` writes "e+20", but `from_chars` does not accept a leading plus and would leave
  // `exponent` at 0.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // The scientific exponent belongs to the first digit, while `k` belongs to the last: "1.5e-07"
  // has two digits, so `k` is -7 - 2 + 1 = -8.
  return layout_decimal(negative, digits, exponent - static_cast<int>(digits.size()) + 1, min_kk,
                        max_kk);
}

// Decodes one UTF-8 sequence at `i` (advancing it); invalid bytes come back as themselves.
char32_t next_code_point_or_byte(std::string_view s, std::size_t& i) {
  // The caller must ensure `i < s.size()`. Every path advances `i` by at least one, so a loop over
  // the text ends.
  const auto b0 = static_cast<unsigned char>(s[i]);
  const std::size_t extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : 0;
  // A lead byte whose sequence would run past the end is returned alone, which keeps the reads
  // below within `s`.
  if (extra == 0 || i + extra >= s.size()) {
    ++i;
    return b0;
  }
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
  // further bytes. For C3 A9 this gives 3, and the loop then makes (3 << 6) | 0x29 = 0xE9.
  char32_t cp = b0 & (0x3Fu >> extra);
  for (std::size_t n = 1; n <= extra; ++n)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + n]) & 0x3Fu);
  i += extra + 1;
  return cp;
}

}  // namespace

std::string format_double(double v) { return format_shortest(v); }
// The parameter type selects the float limits: 1e13 gives "1e13" here but "10000000000000.0" from
// `format_double`.
std::string format_float(float v) { return format_shortest(v); }

namespace found {
std::string null() { return "null"; }
std::string boolean(bool v) { return v ? "boolean `true`" : "boolean `false`"; }
std::string unsigned_integer(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string signed_integer(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string floating(double v) { return "floating point `" + format_double(v) + "`"; }
std::string sequence() { return "sequence"; }
std::string map() { return "map"; }

std::string string(std::string_view v) {
  std::string out = "string \"";
  std::size_t i = 0;
  while (i < v.size()) {
    const std::size_t start = i;
    const char32_t cp = next_code_point_or_byte(v, i);
    switch (cp) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          // Copies the original bytes from `start`, so nothing has to be encoded back to UTF-8.
          out.append(v.substr(start, i - start));
        }
    }
  }
  out += '"';
  return out;
}
}  // namespace found

namespace errors {
std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}
std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}
std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}
std::string unknown_variant(std::string_view variant, const std::string_view* names,
                            std::size_t count) {
  std::string out = "unknown variant `";
  out.append(variant);
  out.append("`, ");
  if (count == 0) {
    out.append("there are no variants");
    return out;
  }
  out.append("expected ");
  // Three names read "expected one of `a`, `b`, `c`"; two read "expected `a` or `b`"; one stands
  // alone.
  if (count > 2) out.append("one of ");
  for (std::size_t n = 0; n < count; ++n) {
    if (n > 0) out.append(count == 2 ? " or " : ", ");
    out.push_back('`');
    out.append(names[n]);
    out.push_back('`');
  }
  return out;
}
std::string struct_with_elements(std::string_view record, std::size_t fields) {
  return "struct " + std::string(record) + " with " + std::to_string(fields) +
         (fields == 1 ? " element" : " elements");
}
}  // namespace errors

}  // namespace corvane::records
