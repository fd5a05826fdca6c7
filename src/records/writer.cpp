/*
 * JSON is produced in two ways behind one Writer interface: TextWriter builds the text in a
 * string, and ValueWriter builds an ordered_json tree. write_parsed drives either from a parsed
 * value. In TextWriter, out_.size() is the room available and size_ the length written, so tokens
 * are stored first and counted afterwards. Its values and keys pass through before_value, which
 * places commas and line breaks from the state in levels_ and after_key_. Calls must nest
 * properly, and take hands over the finished text.
 */
#include "records/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/crypto/secure_bytes.hpp"
#include "records/error.hpp"

namespace corvane::records {

namespace {

// Whether any byte of `x` (a word of 4 or 8 bytes) is below `n` (at most 0x80).
template <class Word>
constexpr Word any_byte_below(Word x, Word n) {
  // For a 4-byte word the cast keeps the low half, 0x01010101, so one constant serves both sizes.
  constexpr Word each_byte = static_cast<Word>(0x0101010101010101ull);
  constexpr Word high_bits = static_cast<Word>(0x8080808080808080ull);
  // A byte below n borrows and gets its high bit set: 0x1f - 0x20 gives 0xff, while 0x20 - 0x20
  // gives 0. The ~x mask drops bytes from 0x80 up, such as UTF-8 parts. A borrow may mark a
  // neighbour too, but only if some byte really was below n, so the yes-or-no answer is exact.
  return (x - each_byte * n) & ~x & high_bits;
}

// Whether any byte of `x` must be escaped: below U+0020, '"' or '\\'.
template <class Word>
constexpr bool needs_escape(Word x) {
  // XOR with a repeated character turns matching bytes into 0, so "below 1" tests for equality.
  constexpr Word each_byte = static_cast<Word>(0x0101010101010101ull);
  return (any_byte_below<Word>(x, 0x20) | any_byte_below<Word>(x ^ (each_byte * '"'), 1) |
          any_byte_below<Word>(x ^ (each_byte * '\\'), 1)) != 0;
}

template <class Word>
Word load(const char* p) {
  Word x;
  // memcpy permits unaligned addresses; the caller must have sizeof(Word) readable bytes at p.
  std::memcpy(&x, p, sizeof x);
  return x;
}

// Takes unsigned char because a plain char may be signed, and bytes from 0x80 up would then
// compare as below 0x20.
constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The longest escape, "\\u00XX".
constexpr std::size_t k_widest_escape = 6;

// Writes the escape of `c` at `o`; returns the end.
char* put_escape(char* o, unsigned char c) {
  static constexpr char k_hex[] = "0123456789abcdef";
  char short_form = 0;
  switch (c) {
    case '"': short_form = '"'; break;
    case '\\': short_form = '\\'; break;
    case '\b': short_form = 'b'; break;
    case '\t': short_form = 't'; break;
    case '\n': short_form = 'n'; break;
    case '\f': short_form = 'f'; break;
    case '\r': short_form = 'r'; break;
    default: break;
  }
  *o++ = '\\';
  if (short_form != 0) {
    *o++ = short_form;
    return o;
  }
  std::memcpy(o, "u00", 3);
  o[3] = k_hex[c >> 4];
  o[4] = k_hex[c & 15];
  return o + 5;
}

// Writes `v` escaped at `o`, which has room for k_widest_escape bytes per byte of `v`;
// returns the end. Words at a time: almost every string written has nothing to escape.
char* put_escaped(char* o, std::string_view v) {
  const char* p = v.data();
  const char* const end = p + v.size();
  // Without an escape, the input is copied in words, the last one overlapping the one
  // before it; the first escape found hands the rest to the careful loop.
  if (v.size() >= 8) {
    for (; end - p >= 8; p += 8, o += 8) {
      const auto x = load<std::uint64_t>(p);
      if (needs_escape(x)) break;
      std::memcpy(o, &x, 8);
    }
    if (p == end) return o;
    const auto last = load<std::uint64_t>(end - 8);
    if (end - p < 8 && !needs_escape(last)) {
      // With 11 bytes, one word is copied and 3 bytes remain: the last word covers bytes 3 to 10
      // and is stored 5 bytes back. That rewrites bytes 3 to 7 with the same values, which holds
      // because the output so far equals the input.
      std::memcpy(o - (8 - (end - p)), &last, 8);
      return o + (end - p);
    }
  } else if (v.size() >= 4) {
    // Two overlapping halves cover 4 to 7 bytes: for 6 bytes they are 0 to 3 and 2 to 5.
    const auto first = load<std::uint32_t>(p);
    const auto last = load<std::uint32_t>(end - 4);
    if (!needs_escape(first) && !needs_escape(last)) {
      std::memcpy(o, &first, 4);
      std::memcpy(o + v.size() - 4, &last, 4);
      return o + v.size();
    }
  }
  while (p != end) {
    for (; end - p >= 8; p += 8, o += 8) {
      const auto x = load<std::uint64_t>(p);
      if (needs_escape(x)) break;
      std::memcpy(o, &x, 8);
    }
    // The word that holds an escape, or the last few bytes.
    for (const char* stop = end - p > 8 ? p + 8 : end; p != stop; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (needs_escape(c)) {
        o = put_escape(o, c);
      } else {
        *o++ = *p;
      }
    }
  }
  return o;
}

// Strings are escaped in pieces of this many bytes, so that the room asked for stays small.
constexpr std::size_t k_escape_piece = 4096;

}  // namespace

void append_json_string(std::string& out, std::string_view v) {
  out.push_back('"');
  while (!v.empty()) {
    const std::string_view piece = v.substr(0, k_escape_piece);
    const std::size_t at = out.size();
    // Makes room for the worst case, 24576 bytes for a full piece, and trims to the real end
    // below. The position is kept as an index because the resize may move the string. A piece may
    // end inside a UTF-8 character, since those bytes are copied unchanged.
    out.resize(at + piece.size() * k_widest_escape);
    char* const end = put_escaped(out.data() + at, piece);
    out.resize(static_cast<std::size_t>(end - out.data()));
    v.remove_prefix(piece.size());
  }
  out.push_back('"');
}

void write_parsed(Writer& w, const nlohmann::json& v) {
  using nlohmann::json;
  switch (v.type()) {
    case json::value_t::null: w.write_null(); break;
    case json::value_t::boolean: w.write_bool(v.get<bool>()); break;
    case json::value_t::number_unsigned: w.write_unsigned(v.get<std::uint64_t>()); break;
    case json::value_t::number_integer: w.write_signed(v.get<std::int64_t>()); break;
    case json::value_t::number_float: w.write_double(v.get<double>()); break;
    case json::value_t::string: w.write_string(v.get_ref<const std::string&>()); break;
    case json::value_t::array:
      w.begin_array();
      for (const auto& e : v) write_parsed(w, e);
      w.end_array();
      break;
    case json::value_t::object:
      w.begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.write_key(it.key());
        write_parsed(w, it.value());
      }
      w.end_object();
      break;
    // Kinds without a JSON form, such as binary, are written as null.
    default: w.write_null(); break;
  }
}

// ---- text

TextWriter::TextWriter(Style style, std::string buffer)
    : style_(style), out_(std::move(buffer)), wipes_(true) {
  // Opens the whole capacity of the given buffer as room for writing; its old contents are not
  // kept as text.
  out_.resize(out_.capacity());
}

void TextWriter::grow(std::size_t bytes) {
  // Doubling: a text of megabytes is moved a few times, not once per token.
  resize_to(std::max({out_.size() * 2, size_ + bytes, std::size_t{256}}));
}

// A std::string that reallocates by itself would free the old block with the text still in it. So
// a wiping writer copies the text by hand, wipes the old block and then swaps; within the capacity
// nothing moves and a plain resize will do.
void TextWriter::resize_to(std::size_t bytes) {
  if (!wipes_ || bytes <= out_.capacity()) {
    out_.resize(bytes);
    return;
  }
  std::string larger(bytes, '\0');
  std::memcpy(larger.data(), out_.data(), size_);
  crypto::secure_wipe(out_.data(), out_.size());
  out_.swap(larger);
}

void TextWriter::put(char c) {
  *room(1) = c;
  ++size_;
}

void TextWriter::put(std::string_view text) {
  std::memcpy(room(text.size()), text.data(), text.size());
  size_ += text.size();
}

void TextWriter::put_string(std::string_view v) {
  if (v.size() <= k_escape_piece) {
    // Asks for room once for the worst case plus two quotes, then counts what was used: the two
    // bytes a, newline ask for 14 and use 5.
    char* const start = room(v.size() * k_widest_escape + 2);
    *start = '"';
    char* const end = put_escaped(start + 1, v);
    *end = '"';
    size_ += static_cast<std::size_t>(end + 1 - start);
    return;
  }
  put('"');
  while (!v.empty()) {
    const std::string_view piece = v.substr(0, k_escape_piece);
    char* const start = room(piece.size() * k_widest_escape);
    size_ += static_cast<std::size_t>(put_escaped(start, piece) - start);
    v.remove_prefix(piece.size());
  }
  put('"');
}

void TextWriter::reserve(std::size_t bytes) {
  // The size is that of the whole buffer, not extra room beyond the text, and the buffer is never
  // shrunk.
  if (out_.size() < bytes) resize_to(bytes);
}

std::string TextWriter::take() {
  // The unused tail is wiped before the resize, because the string keeps its capacity and those
  // bytes would travel with it out of reach.
  if (wipes_) crypto::secure_wipe(out_.data() + size_, out_.size() - size_);
  out_.resize(size_);
  size_ = 0;
  std::string text = std::move(out_);
  out_.clear();
  return text;
}

void TextWriter::new_line() {
  // A ready line start for the usual depths: one copy.
  static constexpr std::size_t k_ready_depth = 32;
  static const std::string k_line_start = '\n' + std::string(k_ready_depth * 2, ' ');
  const std::size_t depth = levels_.size();
  if (depth <= k_ready_depth) {
    // A copy of fixed length is a few stores; only the line's own length is kept.
    std::memcpy(room(k_line_start.size()), k_line_start.data(), k_ready_depth * 2 + 1);
    // At depth 3 this counts 7 of the 65 bytes copied; later tokens overwrite the rest.
    size_ += 1 + depth * 2;
    return;
  }
  put('\n');
  std::memset(room(depth * 2), ' ', depth * 2);
  size_ += depth * 2;
}

// A value right after its key needs no separator, and neither does one at the top level. Keys come
// through here too, so in an object the comma stands before the key.
void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.has_members) put(',');
  level.has_members = true;
  if (style_ == Style::indented) new_line();
}

void TextWriter::open(char bracket) {
  // Must run before the push, so that the comma is decided by the enclosing level.
  before_value();
  put(bracket);
  levels_.push_back(Level{false, bracket == '{'});
}

void TextWriter::close(char bracket) {
  const bool had_members = levels_.back().has_members;
  // Popping first makes new_line indent to the outer depth; an empty container skips the line
  // break and stays [] or {}.
  levels_.pop_back();
  if (style_ == Style::indented && had_members) new_line();
  put(bracket);
}

// The text goes in without escaping or re-indenting, so it must already be a complete JSON value.
void TextWriter::write_verbatim(std::string_view value) {
  before_value();
  put(value);
}

void TextWriter::write_null() {
  before_value();
  put("null");
}
void TextWriter::write_bool(bool v) {
  before_value();
  put(v ? "true" : "false");
}
void TextWriter::write_unsigned(std::uint64_t v) {
  before_value();
  // 20 characters fit the largest value, 18446744073709551615.
  char* const start = room(20);
  size_ += static_cast<std::size_t>(std::to_chars(start, start + 20, v).ptr - start);
}
void TextWriter::write_signed(std::int64_t v) {
  before_value();
  // The longest case, -9223372036854775808, is 20 characters with its sign.
  char* const start = room(20);
  size_ += static_cast<std::size_t>(std::to_chars(start, start + 20, v).ptr - start);
}
void TextWriter::write_double(double v) {
  before_value();
  put(format_double(v));
}
void TextWriter::write_float(float v) {
  before_value();
  put(format_float(v));
}
void TextWriter::write_number_text(std::string_view text) {
  before_value();
  put(text);
}
void TextWriter::write_string(std::string_view v) {
  before_value();
  put_string(v);
}
void TextWriter::begin_object() { open('{'); }
void TextWriter::write_key(std::string_view key) {
  before_value();
  put_string(key);
  put(style_ == Style::indented ? std::string_view(": ") : std::string_view(":"));
  // Set last, since before_value above would otherwise clear it and drop the comma before the key.
  after_key_ = true;
}
void TextWriter::end_object() { close('}'); }
void TextWriter::begin_array() { open('['); }
void TextWriter::end_array() { close(']'); }

// ---- parsed value

void ValueWriter::write_signed(std::int64_t v) {
  // A parsed value holds a non-negative integer as the unsigned kind.
  if (v >= 0)
    put(static_cast<std::uint64_t>(v));
  else
    put(v);
}

// JSON has no NaN or infinity, so these become null.
void ValueWriter::write_double(double v) {
  if (std::isfinite(v))
    put(v);
  else
    put(nullptr);
}

// The number is held as a double and its spelling is lost: 1.50 becomes 1.5.
void ValueWriter::write_number_text(std::string_view text) {
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  write_double(v);
}

// Places a value at the root, at the end of the open array, or under key_ in the open object,
// where a repeated key replaces the earlier value.
void ValueWriter::put(nlohmann::ordered_json v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    return;
  }
  nlohmann::ordered_json& top = *stack_.back();
  if (top.is_array())
    top.push_back(std::move(v));
  else
    top[key_] = std::move(v);
}

void ValueWriter::begin_object() {
  put(nlohmann::ordered_json::object());
  // put moved the new object into its parent, so the stored copy is looked up again and its
  // address pushed. The address stays valid because a parent gains no members until the child is
  // closed.
  nlohmann::ordered_json& top =
      stack_.empty() ? root_
                     : (stack_.back()->is_array() ? stack_.back()->back() : (*stack_.back())[key_]);
  stack_.push_back(&top);
}

void ValueWriter::begin_array() {
  put(nlohmann::ordered_json::array());
  nlohmann::ordered_json& top =
      stack_.empty() ? root_
                     : (stack_.back()->is_array() ? stack_.back()->back() : (*stack_.back())[key_]);
  stack_.push_back(&top);
}

// The container already sits in its parent, so closing it just returns to the enclosing one.
void ValueWriter::close() { stack_.pop_back(); }

}  // namespace corvane::records
