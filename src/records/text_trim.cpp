/*
 * Walks UTF-8 text by code point with ICU's macros and answers with views into the caller's bytes,
 * which must outlive them. White-space trimming is the general trim with one test plugged in. ICU
 * indexes with int32_t, so a text must stay below 2^31 bytes.
 */
#include "records/text_trim.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace corvane::records {
namespace {

const std::uint8_t* bytes(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace

bool is_unicode_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_unicode_alphanumeric(char32_t c) {
  const auto code = static_cast<UChar32>(c);
  // The numeric type covers more than decimal digits: a fraction such as U+00BD counts too.
  return u_hasBinaryProperty(code, UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(code, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// `offset` must be below text.size(), as U8_NEXT reads a byte before it checks the end.
std::int32_t next_code_point(std::string_view text, std::size_t& offset) {
  auto i = static_cast<int32_t>(offset);
  UChar32 c;
  U8_NEXT(bytes(text), i, static_cast<int32_t>(text.size()), c);
  offset = static_cast<std::size_t>(i);
  return c;
}

std::string_view trim_code_points(std::string_view text, bool (*strip)(char32_t)) {
  const auto* s = bytes(text);
  auto n = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, n, c);
    // A negative `c` marks ill-formed bytes; `begin` has not moved yet, so they stay in the
    // result.
    if (c < 0 || !strip(static_cast<char32_t>(c))) break;
    begin = next;
  }
  while (n > begin) {
    int32_t prev = n;
    UChar32 c;
    // The backward scan is bounded by `begin`, so a text stripped entirely ends with n == begin
    // and gives an empty view.
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !strip(static_cast<char32_t>(c))) break;
    n = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(n - begin));
}

std::string_view trim_white_space(std::string_view text) {
  return trim_code_points(text, is_unicode_white_space);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  const auto* s = bytes(text);
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  int32_t start = -1;
  while (i < n) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // Ill-formed bytes count as part of a piece. For "a  b" the first space pushes "a" and resets
    // `start` to -1, so the second pushes nothing; "b" is pushed after the loop.
    if (c >= 0 && u_isUWhiteSpace(c)) {
      if (start >= 0)
        out.push_back(
            text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
      start = -1;
    } else if (start < 0) {
      start = at;
    }
  }
  if (start >= 0) out.push_back(text.substr(static_cast<std::size_t>(start)));
  return out;
}

}  // namespace corvane::records
