/*
 * Checks, repairs and steps through UTF-8 with ICU, whose int32_t indexes bound the text length.
 * Offsets count bytes, while characters are code points.
 */
#include "history/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "records/text_trim.hpp"

namespace corvane::history {
namespace {

const auto* as_bytes(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = as_bytes(bytes);
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // U8_NEXT moves i past the sequence and sets c negative when it is ill-formed or cut short.
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
      .toUTF8String(out);
  return out;
}

bool is_alphanumeric(char32_t c) { return records::is_unicode_alphanumeric(c); }

// Needs offset < text.size(), since the first byte is read unchecked; offset then moves on by at
// least one byte, even over ill-formed input.
char32_t decode_code_point(std::string_view text, std::size_t& offset) {
  const auto length = static_cast<int32_t>(text.size());
  auto i = static_cast<int32_t>(offset);
  UChar32 c = 0;
  U8_NEXT(as_bytes(text), i, length, c);
  offset = static_cast<std::size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// Cuts only between code points: "aé€" with count 2 moves offset 0 to 1 to 3 and returns "aé".
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t offset = 0;
  for (std::size_t n = 0; n < count && offset < text.size(); ++n) decode_code_point(text, offset);
  return std::string(text.substr(0, offset));
}

}  // namespace corvane::history
