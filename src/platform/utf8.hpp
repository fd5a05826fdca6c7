#pragma once
// The one UTF-8 check of the tree: strict (no overlong forms, no surrogates, nothing past
// U+10FFFF), with the decoder's reason for the texts that report it.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

// Nothing when `text` is UTF-8, else "invalid utf-8 sequence of 1 bytes from index <n>".
std::optional<std::string> utf8_error(std::string_view text);

}  // namespace corvane::platform
