#pragma once
// Trimming by Unicode code point, for texts that may carry any white space, byte-order marks
// or NUL padding. Bytes that are no valid UTF-8 are never trimmed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::records {

bool is_unicode_white_space(char32_t c);
// Alphabetic or numeric in Unicode (letters and digits of every script).
bool is_unicode_alphanumeric(char32_t c);

// The code points of a UTF-8 text for which `keep` answers true, in order; bytes that are
// no valid UTF-8 are dropped.
template <class Keep>
std::string keep_code_points(std::string_view text, Keep keep);

// Removes from both ends every code point for which `strip` answers true.
std::string_view trim_code_points(std::string_view text, bool (*strip)(char32_t));

// Removes Unicode white space from both ends.
std::string_view trim_white_space(std::string_view text);
// True when nothing but Unicode white space is left once trimmed.
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// Splits at Unicode white space, leaving out empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);

// The next code point of `text` at `offset` (advanced past it); -1 for an ill-formed
// sequence, which is skipped.
std::int32_t next_code_point(std::string_view text, std::size_t& offset);

template <class Keep>
std::string keep_code_points(std::string_view text, Keep keep) {
  std::string kept;
  kept.reserve(text.size());
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t begin = offset;
    const std::int32_t c = next_code_point(text, offset);
    if (c >= 0 && keep(static_cast<char32_t>(c))) kept.append(text.substr(begin, offset - begin));
  }
  return kept;
}

}  // namespace corvane::records
