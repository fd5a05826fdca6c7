#pragma once
// The error of a record read. Its message is the text users and the front end see; a read
// from JSON text also knows where the reader stood, which `text()` appends.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::records {

struct TextPosition {
  std::size_t line = 0;    // counted from 1
  std::size_t column = 0;  // bytes from the start of the line
  bool operator==(const TextPosition&) const = default;
};

class ReadError {
 public:
  ReadError() = default;
  explicit ReadError(std::string message, std::optional<TextPosition> position = std::nullopt)
      : message_(std::move(message)), position_(position) {}

  // The text without position, as command results carry it.
  const std::string& message() const { return message_; }
  const std::optional<TextPosition>& position() const { return position_; }
  bool has_position() const { return position_.has_value(); }
  void set_position(TextPosition p) { position_ = p; }

  // The message followed by " at line L column C" when the error came from JSON text.
  std::string text() const;

 private:
  std::string message_;
  std::optional<TextPosition> position_;
};

template <class T>
using ReadResult = Result<T, ReadError>;
using ReadStatus = Result<void, ReadError>;

// What a reader found where it expected something else, in the words of the error texts:
// "null", "boolean `true`", "integer `-4`", "floating point `2.5`", "string \"abc\"",
// "sequence", "map".
namespace found {
std::string null();
std::string boolean(bool v);
std::string unsigned_integer(std::uint64_t v);
std::string signed_integer(std::int64_t v);
std::string floating(double v);
std::string string(std::string_view v);
std::string sequence();
std::string map();
}  // namespace found

// The fixed error texts of the record readers.
namespace errors {
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown variant `x`, expected `a` or `b`" and its one- and many-variant forms.
std::string unknown_variant(std::string_view variant, const std::string_view* names,
                            std::size_t count);
// "struct X with N elements" ("with 1 element" for one field).
std::string struct_with_elements(std::string_view record, std::size_t fields);

// Syntax errors of JSON text.
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_unicode_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_a_string = "key must be a string";
inline constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit_exceeded = "recursion limit exceeded";
}  // namespace errors

// Shortest text that reads back as the same double; whole values keep ".0" (2.0), values
// from 1e16 up or below 1e-5 take an exponent (1e20, 1.5e-7). Non-finite values give "null".
std::string format_double(double v);
// The same for a single-precision value, shortest as a float.
std::string format_float(float v);

}  // namespace corvane::records
