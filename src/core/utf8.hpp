#pragma once
// Whether bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short. U+0000 counts as valid.

#include <string_view>

namespace corvane {

bool is_valid_utf8(std::string_view text);

}  // namespace corvane
