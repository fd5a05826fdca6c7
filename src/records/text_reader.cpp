/*
 * Reads JSON text in one forward pass, giving out values as they are met. The calls share `pos_`,
 * the next unread byte, along with a pending-colon flag, a stack of open containers and a count of
 * the nesting left. A container is read with `begin`, then `next_element` or `next_key` with one
 * value read after each hit, then `end`, which is due even when the content failed. `read_tree`
 * takes that path itself for values of any shape, with a builder choosing the result type, while
 * `skip` checks a value without building it.
 */
#include "records/text_reader.hpp"

#include "records/codec.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace corvane::records {
namespace {

// Takes an int so that the negative end-of-text result of `peek` can be passed in and is simply no
// digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one code point as one to four bytes. U+20AC takes the three-byte form: 0xE0 | 2, 0x80 |
// 0x02, 0x80 | 0x2C, which is E2 82 AC. Surrogates are not checked for here; `parse_escape`
// refuses or combines them before it calls this.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes each sequence far enough to refuse what a check of the bit patterns alone would let
// through: overlong forms, surrogates and values above U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    char32_t cp;
    if (b < 0x80) {
      ++i;
      // C0 and C1 are missing from the lead bytes below because they could only start overlong
      // forms of ASCII. That is also why two-byte sequences need no range check later on.
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    // The last continuation byte is at `i + extra`, so this refuses a sequence cut off by the end
    // of the text before any byte beyond it is read.
    if (i + extra >= s.size()) return false;
    for (std::size_t n = 1; n <= extra; ++n) {
      const auto c = static_cast<unsigned char>(s[i + n]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // E0 80 80 decodes to 0, which is below 0x800 and so overlong; ED A0 80 decodes to 0xD800, a
    // surrogate. Both have well-formed bit patterns and are caught only here.
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

// The bytes that stop a scan through a string body. The parameter is unsigned because bytes from
// 0x80 up could be negative as plain char and would then pass for control characters.
bool is_escape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Builds a parsed value while reading any JSON value.
struct ParsedBuild {
  using Value = nlohmann::json;
  static Value null() { return nullptr; }
  static Value boolean(bool b) { return b; }
  static Value number(const Number& n) {
    switch (n.kind) {
      case Number::Kind::unsigned_integer: return n.u;
      case Number::Kind::signed_integer: return n.i;
      case Number::Kind::floating: return n.f;
    }
    return nullptr;
  }
  static Value string(std::string s) { return s; }
  static Value array() { return nlohmann::json::array(); }
  static void push(Value& a, Value v) { a.push_back(std::move(v)); }
  static Value object() { return nlohmann::json::object(); }
  // A repeated key replaces the earlier value.
  static void insert(Value& o, std::string k, Value v) { o[std::move(k)] = std::move(v); }
};

// Builds a buffered value: members in the order given, repeated keys kept.
struct BufferedBuild {
  using Value = Buffered;
  static Value null() { return Buffered{nullptr}; }
  static Value boolean(bool b) { return Buffered{b}; }
  static Value number(const Number& n) {
    switch (n.kind) {
      case Number::Kind::unsigned_integer: return Buffered{n.u};
      case Number::Kind::signed_integer: return Buffered{n.i};
      case Number::Kind::floating: return Buffered{n.f};
    }
    return Buffered{nullptr};
  }
  static Value string(std::string s) { return Buffered{std::move(s)}; }
  static Value array() { return Buffered{Buffered::Array{}}; }
  // `std::get` throws if `a` holds something other than an array; `read_tree` calls this only on a
  // value that came from `array()`.
  static void push(Value& a, Value v) {
    std::get<Buffered::Array>(a.value).push_back(std::move(v));
  }
  static Value object() { return Buffered{Buffered::Object{}}; }
  static void insert(Value& o, std::string k, Value v) {
    std::get<Buffered::Object>(o.value).push_back({std::move(k), std::move(v)});
  }
};

}  // namespace

TextPosition TextReader::position_of(std::size_t index) const {
  TextPosition p{1, 0};
  std::size_t line_start = 0;
  for (std::size_t n = 0; n < index && n < text_.size(); ++n) {
    if (text_[n] == '\n') {
      ++p.line;
      line_start = n + 1;
    }
  }
  p.column = index - line_start;
  return p;
}

// For errors about a byte already consumed: `pos_` is one past it, which makes the column its
// one-based place in the line.
ReadError TextReader::error(std::string_view message) const {
  return ReadError(std::string(message), position_of(pos_));
}

// For errors about the next, unread byte. Adding one gives the same one-based column that `error`
// would give after consuming it: in "[1 2]" with `pos_` at 3, the 2 is reported at column 4. At
// the end of the text the index is capped at the text's size.
ReadError TextReader::peek_error(std::string_view message) const {
  return ReadError(std::string(message), position_of(std::min(text_.size(), pos_ + 1)));
}

ReadError TextReader::error_here(std::string message) const {
  return ReadError(std::move(message), position_of(pos_));
}

// Keeps a position set deeper down, which is closer to the cause, and adds the current one only to
// errors that have none.
ReadError TextReader::placed(ReadError e) const {
  if (!e.has_position()) e.set_position(position_of(pos_));
  return e;
}

// Returns the first byte that is not white space without consuming it, or a negative value at the
// end of the text, so callers can branch on the result and then `eat`.
int TextReader::skip_white_space() {
  for (;;) {
    const int c = peek();
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
      eat();
    else
      return c;
  }
}

ReadStatus TextReader::parse_colon() {
  const int c = skip_white_space();
  if (c == ':') {
    eat();
    return {};
  }
  if (c >= 0) return Err(peek_error(errors::expected_colon));
  return Err(peek_error(errors::eof_object));
}

// `next_key` leaves the colon unread and sets the flag; the value readers call this first.
// Clearing the flag makes a second call do nothing, so `read_null` can answer false and another
// reader can then take the same value.
ReadStatus TextReader::take_colon() {
  if (!colon_pending_) return {};
  colon_pending_ = false;
  return parse_colon();
}

// Matches what is left of a literal whose first letter the caller has consumed, such as "ull"
// after an n. It doesn't look at the byte after the literal; whoever reads next meets that.
ReadStatus TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    const int c = next_char();
    if (c < 0) return Err(error(errors::eof_value));
    if (c != static_cast<unsigned char>(expected)) return Err(error(errors::expected_ident));
  }
  return {};
}

// Scans a number by the JSON grammar and picks its kind: an integer when it has no fraction or
// exponent and fits, otherwise a double converted from the same stretch of text. With `positive`
// false the caller must have just consumed the minus sign.
ReadResult<Number> TextReader::parse_integer(bool positive, bool single_precision) {
  // Steps back over the consumed minus sign, so that the later conversion sees the number with its
  // sign.
  const std::size_t start = positive ? pos_ : pos_ - 1;
  const int first = next_char();
  if (first < 0) return Err(error(errors::eof_value));
  std::uint64_t significand = 0;
  bool overflowed = false;
  bool nonzero = false;
  if (first == '0') {
    // A leading zero must stand alone before the fraction or exponent: 0.5 is read, 05 is refused.
    if (is_digit(peek_or_null())) return Err(peek_error(errors::invalid_number));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    nonzero = true;
    while (is_digit(peek_or_null())) {
      const auto digit = static_cast<std::uint64_t>(peek_or_null() - '0');
      constexpr auto max = std::numeric_limits<std::uint64_t>::max();
      // Tests before multiplying, so `significand` never wraps. The limit is 18446744073709551615:
      // once 1844674407370955161 has been read, a further digit may be at most 5. After an
      // overflow the digits are still consumed, and the number becomes a double.
      if (!overflowed && (significand > max / 10 || (significand == max / 10 && digit > max % 10)))
        overflowed = true;
      if (!overflowed) significand = significand * 10 + digit;
      eat();
    }
  } else {
    return Err(error(errors::invalid_number));
  }

  bool is_float = overflowed;
  if (peek_or_null() == '.') {
    eat();
    bool any_digit = false;
    while (is_digit(peek_or_null())) {
      // Fraction digits count too: 0.001 is not zero, and a huge exponent on it has to be treated
      // as out of range.
      if (peek_or_null() != '0') nonzero = true;
      any_digit = true;
      eat();
    }
    if (!any_digit) {
      if (peek() >= 0) return Err(peek_error(errors::invalid_number));
      return Err(peek_error(errors::eof_value));
    }
    is_float = true;
  }
  if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    eat();
    bool positive_exp = true;
    if (peek_or_null() == '+') {
      eat();
    } else if (peek_or_null() == '-') {
      eat();
      positive_exp = false;
    }
    const int c = next_char();
    if (c < 0) return Err(error(errors::eof_value));
    if (!is_digit(c)) return Err(error(errors::invalid_number));
    std::int32_t exp = c - '0';
    while (is_digit(peek_or_null())) {
      eat();
      const int digit = text_[pos_ - 1] - '0';
      constexpr auto max = std::numeric_limits<std::int32_t>::max();
      // Checked before `exp` grows, as above: after 214748364 a further digit may be at most 7. So
      // 1e2147483648 is refused, while 1e-2147483648 and 0e2147483648 give zero. The rest of the
      // exponent is consumed so that reading goes on after the number.
      if (exp > max / 10 || (exp == max / 10 && digit > max % 10)) {
        // An exponent beyond 32 bits: infinity is refused, anything else is zero.
        if (nonzero && positive_exp) return Err(error(errors::number_out_of_range));
        while (is_digit(peek_or_null())) eat();
        Number n;
        n.kind = Number::Kind::floating;
        n.f = positive ? 0.0 : -0.0;
        return n;
      }
      exp = exp * 10 + digit;
    }
    is_float = true;
  }

  Number n;
  if (!is_float) {
    if (positive) {
      n.kind = Number::Kind::unsigned_integer;
      n.u = significand;
    } else if (significand >
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      // The limit is 2^63, one more than the largest positive value. -9223372036854775808 still
      // fits and is kept as an integer; -9223372036854775809 becomes a double.
      n.kind = Number::Kind::floating;
      n.f = -static_cast<double>(significand);
    } else {
      n.kind = Number::Kind::signed_integer;
      // Negates while still unsigned, where wrapping is defined. Negating after the cast would
      // overflow for 2^63.
      n.i = static_cast<std::int64_t>(0 - significand);
    }
    return n;
  }

  const char* b = text_.data() + start;
  const char* e = text_.data() + pos_;
  double value = 0;
  // The scan above has already settled where the number ends, so the end pointer is not used.
  auto [ptr, ec] = std::from_chars(b, e, value);
  (void)ptr;
  // `from_chars` reports too large and too small with the same code and leaves `value` unchanged.
  // The estimate is the count of integer digits, or minus the zeros that follow the point, plus
  // the exponent. 1e400 gives 1 + 400 = 401 and is refused; 0.001e-400 gives -2 - 400 = -402 and
  // becomes zero.
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow: the decimal magnitude tells which.
    std::string_view t(b, static_cast<std::size_t>(e - b));
    if (!t.empty() && t.front() == '-') t.remove_prefix(1);
    long magnitude = 0;
    std::size_t k = 0;
    while (k < t.size() && t[k] == '0') ++k;
    while (k < t.size() && is_digit(t[k])) {
      ++magnitude;
      ++k;
    }
    if (magnitude == 0 && k < t.size() && t[k] == '.') {
      ++k;
      while (k < t.size() && t[k] == '0') {
        --magnitude;
        ++k;
      }
    }
    const auto epos = t.find_first_of("eE");
    if (epos != std::string_view::npos)
      magnitude += std::strtol(std::string(t.substr(epos + 1)).c_str(), nullptr, 10);
    if (magnitude > 0) return Err(error(errors::number_out_of_range));
    value = positive ? 0.0 : -0.0;
  }
  if (std::isinf(value)) return Err(error(errors::number_out_of_range));
  // A single-precision field keeps the nearest float; beyond its range that is infinite.
  if (single_precision) value = static_cast<double>(nearest_float(value));
  n.kind = Number::Kind::floating;
  n.f = value;
  return n;
}

ReadResult<unsigned> TextReader::decode_hex_escape() {
  if (pos_ + 4 > text_.size()) {
    // Moves to the end first, so that the error points at where the text broke off.
    pos_ = text_.size();
    return Err(error(errors::eof_string));
  }
  unsigned n = 0;
  for (int k = 0; k < 4; ++k) {
    const int v = hex_value(static_cast<unsigned char>(text_[pos_]));
    ++pos_;
    if (v < 0) return Err(error(errors::invalid_escape));
    n = (n << 4) + static_cast<unsigned>(v);
  }
  return n;
}

// Expects the backslash to be consumed already and appends the decoded character to `out`.
ReadStatus TextReader::parse_escape(std::string& out) {
  const int c = next_char();
  if (c < 0) return Err(error(errors::eof_string));
  switch (c) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return Err(error(errors::invalid_escape));
  }
  auto n1 = decode_hex_escape();
  if (!n1) return Err(std::move(n1).error());
  if (*n1 >= 0xDC00 && *n1 <= 0xDFFF) return Err(error(errors::lone_leading_surrogate));
  // Anything outside the high surrogates is a complete code point. A high surrogate needs a second
  // escape directly behind it.
  if (*n1 < 0xD800 || *n1 > 0xDBFF) {
    append_utf8(out, *n1);
    return {};
  }
  for (char expected : {'\\', 'u'}) {
    const int p = peek();
    if (p < 0) return Err(error(errors::eof_string));
    eat();
    if (p != expected) return Err(error(errors::unexpected_end_of_hex_escape));
  }
  auto n2 = decode_hex_escape();
  if (!n2) return Err(std::move(n2).error());
  if (*n2 < 0xDC00 || *n2 > 0xDFFF) return Err(error(errors::lone_leading_surrogate));
  // Each half carries ten bits. D83D and DE00 give (0x3D << 10 | 0x200) + 0x10000 = 0x1F600,
  // written as one four-byte sequence and not as two.
  append_utf8(out, (((*n1 - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000);
  return {};
}

// Starts after the opening quote and consumes the closing one. Stretches without escapes are
// appended in one go; `start` marks where the current stretch began.
ReadResult<std::string> TextReader::parse_string_body() {
  std::string out;
  std::size_t start = pos_;
  for (;;) {
    while (pos_ < text_.size() && !is_escape(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ == text_.size()) return Err(error(errors::eof_string));
    const char c = text_[pos_];
    if (c == '"') {
      out.append(text_.substr(start, pos_ - start));
      ++pos_;
      // Checked once over the finished string, so this error points just after the closing quote
      // and not at the bad byte.
      if (!valid_utf8(out)) return Err(error(errors::invalid_unicode_code_point));
      return out;
    }
    if (c == '\\') {
      out.append(text_.substr(start, pos_ - start));
      ++pos_;
      if (auto st = parse_escape(out); !st) return Err(std::move(st).error());
      // The escape has been decoded into `out`, so the next stretch must begin behind it or its
      // raw text would be copied as well.
      start = pos_;
      continue;
    }
    ++pos_;
    return Err(error(errors::control_character));
  }
}

ReadStatus TextReader::skip_string_body() {
  for (;;) {
    while (pos_ < text_.size() && !is_escape(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ == text_.size()) return Err(error(errors::eof_string));
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c != '\\') return Err(error(errors::control_character));
    ++pos_;
    const int e = next_char();
    if (e < 0) return Err(error(errors::eof_string));
    switch (e) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': break;
      case 'u':
        if (auto h = decode_hex_escape(); !h) return Err(std::move(h).error());
        break;
      default: return Err(error(errors::invalid_escape));
    }
  }
}

// Builds the error for a value of the wrong type. A scalar is consumed so that the message can say
// what was found, and if it is itself malformed, its own syntax error is returned instead. Arrays
// and objects are named from their opening bracket alone and stay unread.
ReadError TextReader::peek_invalid_type(std::string_view expected) {
  std::string what;
  const int c = peek_or_null();
  if (c == 'n' || c == 't' || c == 'f') {
    eat();
    if (auto st = parse_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse"); !st)
      return std::move(st).error();
    what = c == 'n' ? found::null() : found::boolean(c == 't');
  } else if (c == '-' || is_digit(c)) {
    if (c == '-') eat();
    auto n = parse_integer(c != '-', false);
    if (!n) return std::move(n).error();
    what = n->found();
  } else if (c == '"') {
    eat();
    auto s = parse_string_body();
    if (!s) return std::move(s).error();
    what = found::string(*s);
  } else if (c == '[') {
    what = found::sequence();
  } else if (c == '{') {
    what = found::map();
  } else {
    return peek_error(errors::expected_value);
  }
  return placed(ReadError(errors::invalid_type(what, expected)));
}

// Takes one nesting level, which `end` or `read_unit_variant` gives back. The level that brings
// the count to zero is refused, so a count of 3 allows two open containers. This bounds the
// recursion of `read_tree`.
ReadStatus TextReader::enter() {
  if (--remaining_depth_ == 0) return Err(peek_error(errors::recursion_limit_exceeded));
  return {};
}

ReadResult<bool> TextReader::read_null() {
  if (auto st = take_colon(); !st) return Err(std::move(st).error());
  // A false answer leaves the value unread for the next reader. The end of the text also gives
  // false, and that reader then reports it.
  if (skip_white_space() != 'n') return false;
  eat();
  if (auto st = parse_ident("ull"); !st) return Err(std::move(st).error());
  return true;
}

ReadResult<std::string> TextReader::read_string(std::string_view expected) {
  if (auto st = take_colon(); !st) return Err(std::move(st).error());
  const int c = skip_white_space();
  if (c < 0) return Err(peek_error(errors::eof_value));
  if (c != '"') return Err(peek_invalid_type(expected));
  eat();
  return parse_string_body();
}

ReadResult<bool> TextReader::read_bool(std::string_view expected) {
  if (auto st = take_colon(); !st) return Err(std::move(st).error());
  const int c = skip_white_space();
  if (c < 0) return Err(peek_error(errors::eof_value));
  if (c != 't' && c != 'f') return Err(peek_invalid_type(expected));
  eat();
  if (auto st = parse_ident(c == 't' ? "rue" : "alse"); !st) return Err(std::move(st).error());
  return c == 't';
}

ReadResult<Number> TextReader::read_number(std::string_view expected, bool single_precision) {
  if (auto st = take_colon(); !st) return Err(std::move(st).error());
  const int c = skip_white_space();
  if (c < 0) return Err(peek_error(errors::eof_value));
  if (c == '-') {
    eat();
    return parse_integer(false, single_precision);
  }
  if (is_digit(c)) return parse_integer(true, single_precision);
  return Err(peek_invalid_type(expected));
}

// Reads any value and recurses for members and elements. `Build` supplies static functions that
// make and fill the result, so one walk serves both parsed and buffered values.
template <class Build>
ReadResult<typename Build::Value> TextReader::read_tree(Build& build) {
  using Value = typename Build::Value;
  if (auto st = take_colon(); !st) return Err(std::move(st).error());
  const int c = skip_white_space();
  if (c < 0) return Err(peek_error(errors::eof_value));
  switch (c) {
    case 'n':
    case 't':
    case 'f': {
      eat();
      if (auto st = parse_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse"); !st)
        return Err(std::move(st).error());
      return c == 'n' ? Build::null() : Build::boolean(c == 't');
    }
    case '"': {
      eat();
      auto s = parse_string_body();
      if (!s) return Err(std::move(s).error());
      return Build::string(std::move(*s));
    }
    case '[':
    case '{': {
      auto shape = begin(Accept::both, "any value");
      if (!shape) return Err(std::move(shape).error());
      Value out = *shape == Shape::array ? Build::array() : Build::object();
      // A failure inside the container is stored here and ends the loop instead of returning at
      // once, because `end` still has to pop the frame and give back the nesting level.
      ReadStatus content;
      for (;;) {
        if (*shape == Shape::array) {
          auto more = next_element();
          if (!more) {
            content = Err(std::move(more).error());
            break;
          }
          if (!*more) break;
          auto v = read_tree(build);
          if (!v) {
            content = Err(std::move(v).error());
            break;
          }
          Build::push(out, std::move(*v));
        } else {
          auto key = next_key();
          if (!key) {
            content = Err(std::move(key).error());
            break;
          }
          if (!*key) break;
          // The recursive call takes the colon that `next_key` left pending, before it reads the
          // member's value.
          auto v = read_tree(build);
          if (!v) {
            content = Err(std::move(v).error());
            break;
          }
          Build::insert(out, std::move(**key), std::move(*v));
        }
      }
      if (auto st = end(std::move(content)); !st) return Err(std::move(st).error());
      return out;
    }
    default:
      if (c == '-' || is_digit(c)) {
        if (c == '-') eat();
        auto n = parse_integer(c != '-', false);
        if (!n) return Err(std::move(n).error());
        return Build::number(*n);
      }
      return Err(peek_error(errors::expected_value));
  }
}

ReadResult<nlohmann::json> TextReader::read_any() {
  ParsedBuild build;
  return read_tree(build);
}

ReadResult<Buffered> TextReader::read_buffered() {
  BufferedBuild build;
  return read_tree(build);
}

// Checks the syntax of one value and moves past it. Numbers are checked for form only, so 1e999 is
// skipped although `read_number` refuses it.
ReadStatus TextReader::skip() {
  if (auto st = take_colon(); !st) return st;
  // Skipped values are walked with an explicit stack and take no nesting level.
  std::vector<char> stack;
  // The innermost open container, as its opening bracket, or 0 for none; `stack` holds those
  // around it. For [1,{"a":2}], reading the brace pushes '[' and the brace takes its place; the
  // closing brace pops '[' again, and the last bracket finds the stack empty and ends the walk.
  char enclosing = 0;
  for (;;) {
    const int c = skip_white_space();
    if (c < 0) return Err(peek_error(errors::eof_value));
    char frame = 0;
    if (c == 'n' || c == 't' || c == 'f') {
      eat();
      if (auto st = parse_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse"); !st) return st;
    } else if (c == '-' || is_digit(c)) {
      if (c == '-') eat();
      const int d = peek_or_null();
      if (d == '0') {
        eat();
        if (is_digit(peek_or_null())) return Err(peek_error(errors::invalid_number));
      } else if (d >= '1' && d <= '9') {
        eat();
        while (is_digit(peek_or_null())) eat();
      } else {
        // Consumes the offending byte, if there is one, so that `error` points at it.
        if (pos_ < text_.size()) eat();
        return Err(error(errors::invalid_number));
      }
      if (peek_or_null() == '.') {
        eat();
        bool any = false;
        while (is_digit(peek_or_null())) {
          eat();
          any = true;
        }
        if (!any) return Err(peek_error(errors::invalid_number));
      }
      if (peek_or_null() == 'e' || peek_or_null() == 'E') {
        eat();
        if (peek_or_null() == '+' || peek_or_null() == '-') eat();
        const int e = peek_or_null();
        if (pos_ < text_.size()) eat();
        if (!is_digit(e)) return Err(error(errors::invalid_number));
        while (is_digit(peek_or_null())) eat();
      }
    } else if (c == '"') {
      eat();
      if (auto st = skip_string_body(); !st) return st;
    } else if (c == '[' || c == '{') {
      if (enclosing) stack.push_back(enclosing);
      enclosing = 0;
      eat();
      frame = static_cast<char>(c);
    } else {
      return Err(peek_error(errors::expected_value));
    }

    bool accept_comma;
    if (frame) {
      // A container just opened may close at once but can't start with a comma.
      accept_comma = false;
    } else if (enclosing) {
      accept_comma = true;
      frame = enclosing;
      enclosing = 0;
    } else if (!stack.empty()) {
      accept_comma = true;
      frame = stack.back();
      stack.pop_back();
    } else {
      return {};
    }

    // Closes as many containers as end here, so "]]}" is handled in one run. It leaves the loop
    // when another element or key is due: after a comma, or right after an opening bracket.
    for (;;) {
      const int d = skip_white_space();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      const bool closes = (d == ']' && frame == '[') || (d == '}' && frame == '{');
      if (!closes) {
        if (d < 0) return Err(peek_error(frame == '[' ? errors::eof_list : errors::eof_object));
        if (accept_comma)
          return Err(peek_error(frame == '[' ? errors::expected_list_comma_or_end
                                             : errors::expected_object_comma_or_end));
        break;
      }
      eat();
      if (stack.empty()) return {};
      frame = stack.back();
      stack.pop_back();
      accept_comma = true;
    }

    // In an object the key and colon are consumed here, so the outer loop always starts at a
    // value.
    if (frame == '{') {
      const int k = skip_white_space();
      if (k < 0) return Err(peek_error(errors::eof_object));
      if (k != '"') return Err(peek_error(errors::key_must_be_a_string));
      eat();
      if (auto st = skip_string_body(); !st) return st;
      const int colon = skip_white_space();
      if (colon < 0) return Err(peek_error(errors::eof_object));
      if (colon != ':') return Err(peek_error(errors::expected_colon));
      eat();
    }
    enclosing = frame;
  }
}

// Accepts a variant without content as "name" or as {"name": null} and returns its index in
// `names`.
ReadResult<std::size_t> TextReader::read_unit_variant(std::span<const std::string_view> names) {
  if (auto st = take_colon(); !st) return Err(std::move(st).error());
  auto match = [&](const std::string& s) -> ReadResult<std::size_t> {
    for (std::size_t n = 0; n < names.size(); ++n)
      if (names[n] == s) return n;
    return Err(error_here(errors::unknown_variant(s, names.data(), names.size())));
  };
  const int c = skip_white_space();
  if (c == '"') {
    eat();
    auto s = parse_string_body();
    if (!s) return Err(std::move(s).error());
    return match(*s);
  }
  if (c < 0) return Err(peek_error(errors::eof_value));
  if (c != '{') return Err(peek_error(errors::expected_value));
  // The object form takes a nesting level but pushes no frame, because its single member is read
  // by hand below. The level is therefore given back at the closing brace and not by `end`.
  if (auto st = enter(); !st) return Err(std::move(st).error());
  eat();
  const int k = skip_white_space();
  if (k < 0) return Err(peek_error(errors::eof_value));
  if (k != '"') return Err(peek_invalid_type("variant identifier"));
  eat();
  auto s = parse_string_body();
  if (!s) return Err(std::move(s).error());
  auto index = match(*s);
  if (!index) return index;
  if (auto st = parse_colon(); !st) return Err(std::move(st).error());
  const int v = skip_white_space();
  if (v < 0) return Err(peek_error(errors::eof_value));
  if (v != 'n') return Err(peek_invalid_type("unit"));
  eat();
  if (auto st = parse_ident("ull"); !st) return Err(std::move(st).error());
  const int close = skip_white_space();
  if (close == '}') {
    eat();
    ++remaining_depth_;
    return index;
  }
  if (close >= 0) return Err(error(errors::expected_value));
  return Err(error(errors::eof_object));
}

// Opens a container of a shape that `accept` allows; another value gives the invalid-type error.
// On success a frame has been pushed, and the caller owes one call to `end`.
ReadResult<Shape> TextReader::begin(Accept accept, std::string_view expected) {
  if (auto st = take_colon(); !st) return Err(std::move(st).error());
  const int c = skip_white_space();
  if (c < 0) return Err(peek_error(errors::eof_value));
  if ((c == '[' && accept != Accept::object) || (c == '{' && accept != Accept::array)) {
    if (auto st = enter(); !st) return Err(std::move(st).error());
    eat();
    const Shape shape = c == '[' ? Shape::array : Shape::object;
    frames_.push_back(Frame{shape, true});
    return shape;
  }
  return Err(peek_invalid_type(expected));
}

// Says whether another element follows and stops in front of it. The closing bracket is left
// unread for `end_seq`.
ReadResult<bool> TextReader::next_element() {
  Frame& frame = frames_.back();
  int c = skip_white_space();
  if (c == ']') return false;
  if (c == ',' && !frame.first) {
    eat();
    c = skip_white_space();
  } else if (c >= 0) {
    if (!frame.first) return Err(peek_error(errors::expected_list_comma_or_end));
    // The first element needs no comma before it. In "[,1]" the comma also lands here, and the
    // value reader that comes next refuses it.
    frame.first = false;
  } else {
    return Err(peek_error(errors::eof_list));
  }
  // A bracket right after the comma, as in "[1,]".
  if (c == ']') return Err(peek_error(errors::trailing_comma));
  if (c < 0) return Err(peek_error(errors::eof_value));
  return true;
}

// Returns the next key, or an empty optional in front of the closing brace, which stays unread for
// `end_map`. An empty key "" is a filled optional, so callers must test the optional and not the
// text.
ReadResult<std::optional<std::string>> TextReader::next_key() {
  Frame& frame = frames_.back();
  int c = skip_white_space();
  if (c == '}') return std::optional<std::string>{};
  if (c == ',' && !frame.first) {
    eat();
    c = skip_white_space();
  } else if (c >= 0) {
    if (!frame.first) return Err(peek_error(errors::expected_object_comma_or_end));
    frame.first = false;
  } else {
    return Err(peek_error(errors::eof_object));
  }
  if (c == '"') {
    eat();
    auto key = parse_string_body();
    if (!key) return Err(std::move(key).error());
    colon_pending_ = true;
    return std::optional<std::string>(std::move(*key));
  }
  if (c == '}') return Err(peek_error(errors::trailing_comma));
  if (c >= 0) return Err(peek_error(errors::key_must_be_a_string));
  return Err(peek_error(errors::eof_value));
}

// Closes an array when the caller has stopped reading. Elements left over are an error, so a
// reader that takes a fixed number of them refuses a longer array here.
ReadStatus TextReader::end_seq() {
  const int c = skip_white_space();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    if (skip_white_space() == ']') return Err(peek_error(errors::trailing_comma));
    return Err(peek_error(errors::trailing_characters));
  }
  if (c >= 0) return Err(peek_error(errors::trailing_characters));
  return Err(peek_error(errors::eof_list));
}

ReadStatus TextReader::end_map() {
  const int c = skip_white_space();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return Err(peek_error(errors::trailing_comma));
  if (c >= 0) return Err(peek_error(errors::trailing_characters));
  return Err(peek_error(errors::eof_object));
}

// Pairs with a successful `begin` and takes the outcome of reading the content. State is restored
// whether or not that failed, and the content's error wins over one from closing, since it came
// first.
ReadStatus TextReader::end(ReadStatus content) {
  const Shape shape = frames_.back().shape;
  frames_.pop_back();
  // A member that failed before its value was read may have left its colon pending, and the next
  // value must not look for it.
  colon_pending_ = false;
  auto closed = shape == Shape::array ? end_seq() : end_map();
  ++remaining_depth_;
  // An error without a position gets the one reached after the attempt to close, so it points past
  // the closing bracket if that came next.
  if (!content) return Err(placed(std::move(content).error()));
  return closed;
}

// Call once the outermost value has been read: only white space may follow it.
ReadStatus TextReader::finish() {
  if (skip_white_space() >= 0) return Err(peek_error(errors::trailing_characters));
  return {};
}

}  // namespace corvane::records
