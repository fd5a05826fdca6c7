#pragma once
// The Unicode steps of the history texts: UTF-8 checks, the lower-case mapping, letters
// and digits, cutting at a number of characters, and lossy decoding for previews.

#include <cstddef>
#include <string>
#include <string_view>

#include "records/text_case.hpp"

namespace corvane::history {

bool is_valid_utf8(std::string_view bytes);
// The text with each ill-formed sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
// The full Unicode lower-case mapping (root locale) of a UTF-8 text.
using records::unicode_lower;
// Alphabetic or numeric in Unicode (ASCII letters and digits included).
bool is_alphanumeric(char32_t c);
// The first `count` characters (code points) of a UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);
// Whether the text holds U+0000 anywhere.
inline bool holds_padding(std::string_view text) { return text.find('\0') != std::string::npos; }

// Calls `each(c)` for every code point of a valid UTF-8 text, in order.
template <class F>
void for_each_code_point(std::string_view text, F&& each);

char32_t decode_code_point(std::string_view text, std::size_t& offset);

template <class F>
void for_each_code_point(std::string_view text, F&& each) {
  std::size_t offset = 0;
  while (offset < text.size()) each(decode_code_point(text, offset));
}

}  // namespace corvane::history
