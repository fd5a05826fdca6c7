#pragma once
// Trimming by Unicode code point, for texts that may carry any white space, byte-order marks
// or NUL padding. Bytes that are no valid UTF-8 are never trimmed.

#include <string_view>
#include <vector>

namespace corvane::records {

bool is_unicode_white_space(char32_t c);

// Removes from both ends every code point for which `strip` answers true.
std::string_view trim_code_points(std::string_view text, bool (*strip)(char32_t));

// Removes Unicode white space from both ends.
std::string_view trim_white_space(std::string_view text);

// Splits at Unicode white space, leaving out empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace corvane::records
